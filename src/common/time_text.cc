#include "common/time_text.h"

#include <cstdint>
#include <cstdio>

namespace vantrel {
namespace {

// A point in time in a zone: the whole second as the zone reads it and the fraction.
struct Local {
  ZoneTime at;
  int64_t seconds;  // whole seconds since the epoch
  int64_t nanos;    // fraction of the second
};

Local ToLocal(const Zone& zone, TimePoint t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  return Local{zone.At(secs), secs, frac};
}

// "2024-03-05" with `date_mark` between the numbers, then `between` and "14:07:09".
std::string DateAndTime(const ZoneTime& z, char date_mark, char between) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%lld%c%02d%c%02d%c%02d:%02d:%02d", static_cast<long long>(z.year),
                date_mark, z.month, date_mark, z.day, between, z.hour, z.minute, z.second);
  return buf;
}

// ".5" for half a second; nothing for a whole second.
std::string Fraction(int64_t nanos) {
  // Must return here: the zero-stripping loop below relies on a non-zero digit to stop before the
  // point.
  if (nanos == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
  std::string s(buf);
  while (s.back() == '0') s.pop_back();
  return s;
}

std::string Offset(int64_t gmtoff, bool colon) {
  char buf[32];
  const char sign = gmtoff < 0 ? '-' : '+';
  const long long a = gmtoff < 0 ? -gmtoff : gmtoff;
  std::snprintf(buf, sizeof buf, colon ? "%c%02lld:%02lld" : "%c%02lld%02lld", sign, a / 3600,
                (a / 60) % 60);
  return buf;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, which puts the leap day at the end of the year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, so the year within the 400-year era stays in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: April is month 1, and (153 + 2) / 5 = 31 days precede it.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the day count from 0000-03-01 to 1970-01-01. For
  // 2024-03-05: 5 * 146097 + 8770 - 719468 = 19787.
  return era * 146097 + doe - 719468;
}

// Reads `n` decimal digits at `*at`.
std::optional<int> Digits(std::string_view s, size_t* at, size_t n) {
  // On failure the cursor stays where it was.
  if (*at + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[*at + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  *at += n;
  return v;
}

// Passes one character if it is among `one_of`; otherwise the cursor stays, which lets callers
// probe for optional parts.
bool Expect(std::string_view s, size_t* at, std::string_view one_of) {
  if (*at >= s.size() || one_of.find(s[*at]) == std::string_view::npos) return false;
  ++*at;
  return true;
}

}  // namespace

ZoneTime UtcTime(int64_t seconds) {
  // Whole days and the second of the day, both counted forward from the start of a day.
  int64_t days = seconds / 86400;
  int64_t second_of_day = seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  // The civil date of a day count from 1970-01-01, the inverse of DaysFromCivil.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  ZoneTime t;
  t.year = yoe + era * 400 + (month <= 2);
  t.month = static_cast<int>(month);
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.hour = static_cast<int>(second_of_day / 3600);
  t.minute = static_cast<int>(second_of_day / 60 % 60);
  t.second = static_cast<int>(second_of_day % 60);
  t.abbreviation = "UTC";
  return t;
}

std::string LogDateTime(const Zone& zone, TimePoint t) {
  return DateAndTime(ToLocal(zone, t).at, '/', ' ');
}

std::string SyslogStamp(const Zone& zone, TimePoint t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const ZoneTime z = ToLocal(zone, t).at;
  const int month = z.month >= 1 && z.month <= 12 ? z.month : 1;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d", kMonths[month - 1], z.day, z.hour,
                z.minute, z.second);
  return buf;
}

std::string ScanTimeText(const Zone& zone, TimePoint t) {
  const Local l = ToLocal(zone, t);
  std::string out = DateAndTime(l.at, '-', ' ');
  out += Fraction(l.nanos);
  out += ' ';
  out += Offset(l.at.offset, false);
  out += ' ';
  if (!l.at.abbreviation.empty()) {
    out += l.at.abbreviation;
  } else {
    out += Offset(l.at.offset, false);
  }
  return out;
}

std::string Rfc3339(const Zone& zone, TimePoint t) {
  const Local l = ToLocal(zone, t);
  // An offset can hold only whole minutes up to 23:59; a zone such as XXX-1:30:30 or
  // XXX-24:59:59 has no offset that readers accept and that names the same instant, so the
  // time is written in UTC instead.
  const int64_t off = l.at.offset;
  constexpr int64_t kDay = 24LL * 3600;
  const bool utc = off == 0 || off % 60 != 0 || off >= kDay || off <= -kDay;
  std::string out = DateAndTime(utc && off != 0 ? UtcTime(l.seconds) : l.at, '-', 'T');
  out += Fraction(l.nanos);
  out += utc ? std::string("Z") : Offset(off, true);
  return out;
}

std::optional<int64_t> EpochSeconds(int year, int month, int day, int hour, int minute, int second,
                                    int offset_minutes) {
  // The month is checked first because DaysInMonth indexes its table with it.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  if (offset_minutes <= -24 * 60 || offset_minutes >= 24 * 60) return std::nullopt;
  // Local time minus offset is UTC: 14:07:09 at +60 minutes counts as 13:07:09.
  return DaysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 +
         second - int64_t{offset_minutes} * 60;
}

std::optional<int64_t> Rfc3339Seconds(std::string_view s) {
  size_t at = 0;
  const auto year = Digits(s, &at, 4);
  if (!year || !Expect(s, &at, "-")) return std::nullopt;
  const auto month = Digits(s, &at, 2);
  if (!month || !Expect(s, &at, "-")) return std::nullopt;
  const auto day = Digits(s, &at, 2);
  if (!day || !Expect(s, &at, "Tt")) return std::nullopt;
  const auto hour = Digits(s, &at, 2);
  if (!hour || !Expect(s, &at, ":")) return std::nullopt;
  const auto minute = Digits(s, &at, 2);
  if (!minute || !Expect(s, &at, ":")) return std::nullopt;
  const auto second = Digits(s, &at, 2);
  if (!second) return std::nullopt;
  if (Expect(s, &at, ".")) {  // a fraction: at least one digit, cut away
    const size_t digits = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == digits) return std::nullopt;
  }
  int offset = 0;
  if (!Expect(s, &at, "Zz")) {
    if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return std::nullopt;
    const int sign = s[at++] == '-' ? -1 : 1;
    const auto oh = Digits(s, &at, 2);
    if (!oh || !Expect(s, &at, ":")) return std::nullopt;
    const auto om = Digits(s, &at, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = sign * (*oh * 60 + *om);
  }
  // Trailing text makes the whole input invalid.
  if (at != s.size()) return std::nullopt;
  return EpochSeconds(*year, *month, *day, *hour, *minute, *second, offset);
}

}  // namespace vantrel
