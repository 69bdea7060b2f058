// The counts read before a signal and for the namespace check: a process's thread count
// from its stat file (ParseStatThreads: a zombie is reaped only once its last thread has
// ended) and the length of the "NSpid" line of a status file (ParseStatusNsPidCount: whether
// the process file system numbers processes as the program's own namespace does).
//
// Input: the first byte picks the file kind; the rest is the file's bytes.
//
// Checks, besides never crashing: a thread count is given exactly when field 20 (the 18th
// white-space-separated field after the last ")", which ends the command name whatever it
// holds) is decimal digits that fit 64 bits, and it is that number; the "NSpid" count is the
// number of fields on the first line keyed "NSpid" (0 without one), as a plain re-reading of
// the lines finds them.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "linux/proc_parse.h"
#include "support/plain_text.h"

namespace {

using vantrel::testing::AllDigits;
using vantrel::testing::Fields;
using vantrel::testing::Split;

void CheckThreads(std::string_view stat) {
  const std::optional<uint64_t> threads = vantrel::procfs::ParseStatThreads(stat);
  std::optional<uint64_t> want;
  const size_t close = stat.rfind(')');
  if (close != std::string_view::npos) {
    const auto fields = Fields(stat.substr(close + 1));
    if (fields.size() >= 18 && AllDigits(fields[17])) {
      uint64_t n = 0;
      const std::string_view f = fields[17];
      if (std::from_chars(f.data(), f.data() + f.size(), n).ec == std::errc()) want = n;
    }
  }
  FUZZ_CHECK(threads == want, stat.substr(0, 200));
}

void CheckNsPid(std::string_view status) {
  size_t want = 0;
  for (std::string_view line : Split(status, '\n')) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view key = line.substr(0, tab);
    if (key.ends_with(':')) key.remove_suffix(1);
    if (key != "NSpid") continue;
    want = Fields(line.substr(tab + 1)).size();
    break;
  }
  FUZZ_CHECK(vantrel::procfs::ParseStatusNsPidCount(status) == want, status.substr(0, 200));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    CheckThreads(text);
  } else {
    CheckNsPid(text);
  }
  return 0;
}
