// PID files: the parse of what a file holds (ParsePidfile) and the read of the file from disk
// (ReadPidfile), whose reads may come back short.
//
// Input: a count of read sizes (1 to 4) and the sizes, one byte each (0: as many bytes as
// asked); the rest is the file.
//
// Checks, besides never crashing: a PID is given exactly when the first line, less the
// blanks (space, tab, carriage return) around it, is decimal digits for a number from 1 to
// kMaxPid, and it is that number; a refusal quotes no more than the start of the line, so
// that a file of any size gives a short message, and the quoted text reads back to that
// start. The file read gives what the parse of its first line gives, whatever the sizes of
// its reads, when that line ends within the bound of kPidfileHeadLimit bytes, and refuses
// the file otherwise.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/selectors.h"
#include "common/quote.h"
#include "fuzz_check.h"
#include "fuzz_file.h"
#include "fuzz_input.h"
#include "linux/accounts.h"
#include "select/pidfile.h"
#include "support/plain_text.h"

namespace {

using vantrel::kMaxPid;
using vantrel::testing::AllDigits;
using vantrel::testing::Split;

// How much of the line a refusal quotes, and the longest refusal: that much quoted (at most
// four characters a byte), and the words around it.
constexpr size_t kQuoted = 64;
constexpr size_t kMaxMessage = kQuoted * 4 + 100;

std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The PID of the first line, read the plain way.
std::optional<int32_t> Reference(std::string_view content) {
  const std::string_view digits = TrimBlanks(Split(content, '\n').front());
  if (!AllDigits(digits)) return std::nullopt;
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || n < 1 || n > static_cast<uint64_t>(kMaxPid)) return std::nullopt;
  return static_cast<int32_t>(n);
}

void CheckParse(std::string_view content) {
  const vantrel::Result<int32_t> pid = vantrel::ParsePidfile(content);
  const std::optional<int32_t> want = Reference(content);
  FUZZ_CHECK(pid.ok() == want.has_value(), content.substr(0, 80));
  if (pid.ok()) {
    FUZZ_CHECK(*pid == *want, std::to_string(*pid));
    return;
  }
  const std::string& e = pid.error().text();
  FUZZ_CHECK(e.starts_with("pidfile: "), e);
  FUZZ_CHECK(e.size() <= kMaxMessage, e);
  // "pidfile: parsing "LINE" (cut): why": the quoted start of the line reads back.
  constexpr std::string_view kParsing = "pidfile: parsing ";
  if (!e.starts_with(kParsing)) return;
  const size_t close = e.rfind('"');
  FUZZ_CHECK(close != std::string::npos && close > kParsing.size(), e);
  std::string quoted;
  const std::string_view literal =
      std::string_view(e).substr(kParsing.size(), close + 1 - kParsing.size());
  FUZZ_CHECK(vantrel::UnquoteText(literal, &quoted), e);
  const std::string_view line = Split(content, '\n').front();
  FUZZ_CHECK(quoted == line.substr(0, kQuoted), e);
  FUZZ_CHECK((line.size() > kQuoted) == (e.compare(close, 9, "\" (cut): ") == 0), e);
}

void CheckRead(std::string_view content, const vantrel::System& sys) {
  static const vantrel::AccountDb accounts(vantrel::AccountDbOptions{
      "/nonexistent/passwd", "/nonexistent/group", 0, "nobody", "/home/nobody"});
  const std::string path = vantrel::fuzz::WriteScratchFile("pid", content);
  const vantrel::Result<vantrel::PidfileEntry> entry = vantrel::ReadPidfile(sys, accounts, path);
  constexpr size_t kLimit = vantrel::kPidfileHeadLimit;
  const size_t line_feed = content.find('\n');
  const bool ends_within =
      line_feed == std::string_view::npos ? content.size() <= kLimit : line_feed < kLimit;
  const std::string prefix = "pidfile \"" + path + "\": ";
  if (!ends_within) {
    FUZZ_CHECK(!entry.ok(), "a first line past the bound names a PID");
    FUZZ_CHECK(entry.error().text() == prefix + "no PID: the first line is longer than " +
                                           std::to_string(kLimit) + " bytes",
               entry.error().text());
    return;
  }
  const vantrel::Result<int32_t> pid = vantrel::ParsePidfile(content);
  FUZZ_CHECK(entry.ok() == pid.ok(), entry.ok() ? "read" : entry.error().text());
  if (!entry.ok()) {
    FUZZ_CHECK(entry.error().text().starts_with(prefix), entry.error().text());
    return;
  }
  FUZZ_CHECK(entry->pid == *pid, std::to_string(entry->pid));
  FUZZ_CHECK(entry->path == path, entry->path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrel::fuzz::Input in(data, size);
  const vantrel::fuzz::PieceSystem sys = vantrel::fuzz::PieceSystem::From(in);
  CheckParse(in.rest());
  CheckRead(in.rest(), sys);
  return 0;
}
