#include "scan/reviewed_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/path.h"
#include "common/quote.h"
#include "platform/open_file.h"
#include "scan/reviewed_formats.h"

namespace vantrel {
namespace reviewed {

std::optional<int32_t> PidFromInteger(int64_t value) {
  if (value < 1 || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> PidFromText(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return PidFromInteger(value);
}

namespace {

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Reads `n` decimal digits at `*at`.
std::optional<int> Digits(std::string_view s, size_t* at, size_t n) {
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

bool Expect(std::string_view s, size_t* at, std::string_view one_of) {
  if (*at >= s.size() || one_of.find(s[*at]) == std::string_view::npos) return false;
  ++*at;
  return true;
}

}  // namespace

std::optional<int64_t> EpochSeconds(int year, int month, int day, int hour, int minute, int second,
                                    int offset_minutes) {
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  if (offset_minutes <= -24 * 60 || offset_minutes >= 24 * 60) return std::nullopt;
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
  if (at != s.size()) return std::nullopt;
  return EpochSeconds(*year, *month, *day, *hour, *minute, *second, offset);
}

std::string LineColumn(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

std::string Shown(std::string_view value) {
  constexpr size_t kMax = 40;
  if (value.size() <= kMax) return QuoteText(value);
  return QuoteText(value.substr(0, kMax)) + "...";
}

}  // namespace reviewed

namespace {

// How every error of the read begins; a report that is not trusted is named in a message
// of its own, without quotes, and no other begins so before the quoted path is added.
constexpr std::string_view kReportWord = "reviewed report ";

// Whom root trusts with the report besides itself.
struct ReviewTrust {
  const AccountDb& accounts;
  std::optional<uint32_t> sudo_uid;
};

// The first character that is not blank, a byte order mark or part of a "#" comment line.
char FirstSignificant(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '#') {
      const size_t eol = text.find('\n', i);
      if (eol == std::string_view::npos) return '\0';
      i = eol + 1;
    } else {
      return c;
    }
  }
  return '\0';
}

// Opens the report for reading, by the same policy as every other file of the program:
// root follows only the links that the safe walk allows, and opens only a file it can
// trust, since the report decides what may be signalled. Without blocking, so that a FIFO
// put in the file's place cannot hold the run, and only a plain file.
Result<Fd> OpenReport(const System& sys, const std::string& path, const ReviewTrust& trust) {
  OpenPolicy policy;
  policy.flags = O_RDONLY;
  policy.regular_only = true;
  PathTrust path_trust;
  path_trust.uid = trust.sudo_uid.value_or(0);
  path_trust.private_group = [&trust](uint32_t uid, uint32_t gid) {
    return trust.accounts.IsPrivateGroup(uid, gid);
  };
  path_trust.subject = "reviewed report";  // kReportWord, without the blank
  path_trust.advice = "as root, review from a file that only root, or you through sudo, can change";
  policy.trust = &path_trust;
  Result<Fd> fd = OpenFile(sys, path, policy);
  if (fd) return std::move(*fd);
  const Error& err = fd.error();
  if (err.text().starts_with(kReportWord)) return err;  // says all itself
  // The text without the "<operation> <path>" that the caller's message carries: "open:
  // No such file or directory", "refused to follow the link ...", "not a regular file".
  const size_t cut = err.text().find(" " + path + ": ");
  if (cut == std::string::npos) return err;
  if (err.sys_errno() != 0) return Error::FromErrno(err.sys_errno(), err.text().substr(0, cut));
  return Error(err.text().substr(cut + path.size() + 3), err.kind());
}

// Reads a regular file of at most kMaxReviewedReportBytes.
Result<std::string> ReadBounded(const System& sys, const std::string& path,
                                const ReviewTrust& trust) {
  Result<Fd> opened = OpenReport(sys, path, trust);
  if (!opened) return std::move(opened).error();
  const int fd = opened->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::FromErrno(errno, "stat");
  const std::string too_large =
      "larger than " + std::to_string(kMaxReviewedReportBytes >> 20) + " MiB";
  if (st.st_size > static_cast<off_t>(kMaxReviewedReportBytes)) return Error(too_large);
  // One byte over the size, so that the read that finds the end needs no larger buffer.
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == text.size()) {  // the file may have grown since fstat
      if (text.size() > kMaxReviewedReportBytes) return Error(too_large);
      text.resize(std::min(text.size() + 65536, kMaxReviewedReportBytes + 1));
    }
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "read");
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  text.resize(have);
  return text;
}

// Runs a reader, and turns anything it lets escape (an allocation that failed, above all)
// into an error of its format.
Result<reviewed::Entries> Guarded(std::string_view format,
                                  Result<reviewed::Entries> (*read)(std::string_view),
                                  std::string_view text) {
  try {
    return read(text);
  } catch (const std::exception& e) {
    return Error(std::string(format) + ": " + e.what());
  } catch (...) {
    return Error(std::string(format) + ": unreadable");
  }
}

}  // namespace

Result<ReviewedReport> parseReviewedReport(std::string_view text) {
  struct Reader {
    char first;
    std::string_view format;
    Result<reviewed::Entries> (*read)(std::string_view);
    size_t max_bytes;
  };
  // JSON and YAML are read as a stream of events, XML and TOML into a tree that takes many
  // times the text when the text is made of tiny values (measured: 18 times for XML, 36 for
  // TOML): those two are read from smaller files, so that no file costs much over 300 MB.
  static constexpr Reader kReaders[] = {
      {'{', "JSON", reviewed::ReadJson, kMaxReviewedReportBytes},
      {'<', "XML", reviewed::ReadXml, kMaxReviewedReportBytes / 2},
      {'[', "TOML", reviewed::ReadToml, kMaxReviewedReportBytes / 4},
  };
  const char first = FirstSignificant(text);
  if (first == '\0') return Error("no Vantrel report: the file holds nothing");
  Reader reader{first, "YAML", reviewed::ReadYaml, kMaxReviewedReportBytes};
  for (const Reader& r : kReaders) {
    if (r.first == first) reader = r;
  }
  if (text.size() > reader.max_bytes) {
    return Error(std::string(reader.format) + ": larger than " +
                 std::to_string(reader.max_bytes >> 20) + " MiB, the most read in this format");
  }
  Result<reviewed::Entries> entries = Guarded(reader.format, reader.read, text);
  if (!entries) return std::move(entries).error();
  return ReviewedReport{"", reader.format, ReviewedProcs(*entries)};
}

Result<ReviewedReport> readReviewedReport(std::string_view path, const AccountDb& accounts,
                                          const System& sys, std::optional<uint32_t> sudo_uid) {
  auto fail = [&](std::string_view where, const Error& e) {
    // A report that root must not trust is named in a message of its own.
    if (e.text().starts_with(kReportWord)) return e;
    return Error(std::string(kReportWord) + QuoteText(where) + ": " + e.text(), e.kind());
  };
  Result<std::string> canonical = CanonicalizePath(path, accounts);
  if (!canonical) return fail(path, canonical.error());
  Result<std::string> text = ReadBounded(sys, *canonical, ReviewTrust{accounts, sudo_uid});
  if (!text) return fail(*canonical, text.error());
  Result<ReviewedReport> report = parseReviewedReport(*text);
  if (!report) return fail(*canonical, report.error());
  report->path = std::move(*canonical);
  return report;
}

}  // namespace vantrel
