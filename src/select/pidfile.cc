/*
 * Reads a pidfile's first line in two steps, first its characters and then its value, so that text
 * that is no number and a number out of range fail with different messages. Whether the file's
 * owner may name a process is decided apart from that, by UIDs alone.
 */
#include "select/pidfile.h"

#include <string>

#include "common/quote.h"

namespace vantrel {
namespace {

// A pidfile may be anything a user wrote; the message quotes no more of it than this.
constexpr size_t kMaxQuoted = 64;

constexpr std::string_view kBlanks = " \t\r";

Error PidfileError(std::string_view line, std::string_view why) {
  std::string t = "pidfile: parsing ";
  if (line.size() > kMaxQuoted) {
    t += QuoteText(line.substr(0, kMaxQuoted));
    t += " (cut)";
  } else {
    t += QuoteText(line);
  }
  t += ": ";
  t += why;
  return Error(std::move(t));
}

}  // namespace

Result<int32_t> ParsePidfile(std::string_view content) {
  std::string_view line = content.substr(0, content.find('\n'));
  const size_t begin = line.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return Error("pidfile: no PID on the first line");
  std::string_view digits = line.substr(begin, line.find_last_not_of(kBlanks) + 1 - begin);
  constexpr std::string_view kRange = "PID out of range (1 to 4194304)";
  // A lone "-" keeps its sign and fails as no number; "-1" loses it here and fails the range
  // check.
  const bool negative = digits.size() > 1 && digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return PidfileError(line, "expected a decimal PID");
  }
  int64_t n = 0;
  for (char c : digits) {
    n = n * 10 + (c - '0');
    // Checked after each digit, so `n` never passes 41943049 (4194304 * 10 + 9), however long the
    // digits go on.
    if (n > kMaxPid) return PidfileError(line, kRange);
  }
  if (negative || n == 0) return PidfileError(line, kRange);
  return static_cast<int32_t>(n);
}

bool PidfileMayName(uint32_t file_owner, uint32_t process_ruid, uint32_t process_suid) {
  return file_owner == 0 || file_owner == process_ruid || file_owner == process_suid;
}

}  // namespace vantrel
