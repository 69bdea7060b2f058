/*
 * Turns a finished `BuildInfo` into text. `Detail` writes the whole report and closes it with
 * `Meta`, which gets its time line from `BuildTimeText`; that splits the seconds into a day and a
 * remainder and leaves the date to `CivilFromDays`. The methods only read the record, so
 * `VersionFrom` must have filled it first.
 */
#include <cstdio>
#include <string>

#include "version/version.h"

namespace vantrel {
namespace {

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// The proleptic Gregorian date of `days` after 1970-01-01. Done by hand over 64 bits
// because the library's calendar types stop at year 32767 and a build time may be any
// 64-bit count of seconds.
CivilDate CivilFromDays(int64_t days) {
  days += 719'468;  // from 0000-03-01
  // Rounds down, so that days before the starting point still leave a remainder from 0 to 146'096:
  // -1 gives era -1 and day 146'096 of it.
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto doe = static_cast<uint64_t>(days - era * 146'097);
  // Takes the leap days out before dividing. Day 146'096 gives 145'999 / 365 = 399; the last term
  // keeps it from reaching 400.
  const uint64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // Years run from March here, so January and February belong to the next one.
  const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::string BuildTimeText(BuildTimePoint t) {
  const int64_t secs = t.time_since_epoch().count();
  int64_t days = secs / 86'400;
  int64_t rem = secs % 86'400;
  // Division truncates towards zero: -1 second gives day 0 and remainder -1, corrected to day -1
  // and 86'399, which is 23:59:59.
  if (rem < 0) {
    rem += 86'400;
    --days;
  }
  const CivilDate d = CivilFromDays(days);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s%04lld-%02u-%02u %02lld:%02lld:%02lld +0000 UTC",
                d.year < 0 ? "-" : "", static_cast<long long>(d.year < 0 ? -d.year : d.year),
                d.month, d.day, static_cast<long long>(rem / 3'600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  return buf;
}

std::string BuildInfo::Meta() const {
  std::string out;
  if (!RealBuildUser.empty() && RealBuildUser != BuildUser) {
    out += "Real Build User: " + RealBuildUser + "\n";
    out += "Sudo Build User: " + BuildUser + "\n";
  } else {
    out += "Build User: " + BuildUser + "\n";
  }
  out += "Build Time: " + BuildTimeText(BuildTime) + "\n";
  out += "Build Host: " + BuildHost + "\n";
  return out;
}

std::string BuildInfo::Detail() const {
  const bool tagged = !TagVersion.empty();
  std::string out = short_ + "\n\n";
  out += "====\n";
  out += "Source Control: " + SourceControl + "\n";
  if (!tagged) {
    out += "Version: (Unversioned)\n";
    out += "Commit Hash: " + CommitHash + "\n";
  } else if (PostTagCommits > 0) {
    out += "Version Base: " + TagVersion + "\n";
    out += "Commit Hash: " + CommitHash + "\n";
  } else {
    out += "Version: " + TagVersion + "\n";
  }
  out += "# of Commits Since " + (tagged ? TagVersion : CommitId) + ": " +
         std::to_string(PostTagCommits) + "\n";
  out += "Uncommitted/Unstaged Changes: ";
  out += Dirty ? "yes (dirty/monkeypatched build)\n" : "no (clean build)\n";
  // Asks for a tag, not for a valid version, so the tag 1.2.3 prints three zeros.
  if (tagged) {
    out += "====\n";
    out += "Major: " + std::to_string(Major) + "\n";
    out += "Minor: " + std::to_string(Minor) + "\n";
    out += "Patch: " + std::to_string(Patch) + "\n";
  }
  out += "====\n";
  out += Meta();
  return out;
}

}  // namespace vantrel
