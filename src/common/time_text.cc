#include "common/time_text.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace vantrel {
namespace {

struct Local {
  struct tm tm;
  int64_t nanos;  // fraction of the second
};

Local ToLocal(TimePoint t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  // localtime_r does not load the zone itself; the first tzset must not race with readers.
  static std::once_flag zone_once;
  std::call_once(zone_once, [] { tzset(); });
  Local l{};
  time_t tt = static_cast<time_t>(secs);
  localtime_r(&tt, &l.tm);
  l.nanos = frac;
  return l;
}

// ".5" for half a second; nothing for a whole second.
std::string Fraction(int64_t nanos) {
  if (nanos == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
  std::string s(buf);
  while (s.back() == '0') s.pop_back();
  return s;
}

std::string Offset(long gmtoff, bool colon) {
  char buf[16];
  const char sign = gmtoff < 0 ? '-' : '+';
  long a = gmtoff < 0 ? -gmtoff : gmtoff;
  std::snprintf(buf, sizeof buf, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld", sign, a / 3600,
                (a / 60) % 60);
  return buf;
}

}  // namespace

std::string LogDateTime(TimePoint t) {
  Local l = ToLocal(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &l.tm);
  return buf;
}

std::string SyslogStamp(TimePoint t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Local l = ToLocal(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d", kMonths[l.tm.tm_mon], l.tm.tm_mday,
                l.tm.tm_hour, l.tm.tm_min, l.tm.tm_sec);
  return buf;
}

std::string ScanTimeText(TimePoint t) {
  Local l = ToLocal(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &l.tm);
  std::string out = buf;
  out += Fraction(l.nanos);
  out += ' ';
  out += Offset(l.tm.tm_gmtoff, false);
  out += ' ';
  if (l.tm.tm_zone != nullptr && l.tm.tm_zone[0] != '\0') {
    out += l.tm.tm_zone;
  } else {
    out += Offset(l.tm.tm_gmtoff, false);
  }
  return out;
}

std::string Rfc3339(TimePoint t) {
  Local l = ToLocal(t);
  // An offset can hold only whole minutes up to 23:59; a zone such as XXX-1:30:30 or
  // XXX-24:59:59 has no offset that readers accept and that names the same instant, so the
  // time is written in UTC instead.
  const long off = l.tm.tm_gmtoff;
  constexpr long kDay = 24L * 3600;
  const bool utc = off == 0 || off % 60 != 0 || off >= kDay || off <= -kDay;
  if (utc && off != 0) {
    const time_t tt =
        static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
    gmtime_r(&tt, &l.tm);
  }
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &l.tm);
  std::string out = buf;
  out += Fraction(l.nanos);
  out += utc ? std::string("Z") : Offset(off, true);
  return out;
}

}  // namespace vantrel
