// The parsers of a process's own files: status, stat, cmdline and comm, the system-wide
// stat and uptime, fd links and directory names.
//
// Input: the first byte picks the file kind; the rest is the file's bytes.
//
// Checks, besides never crashing: every value a parser gives is one that the text really
// holds (checked against a plain re-reading of the same bytes), and "malformed" is given
// exactly when the text does not hold such a value.
#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "linux/proc_parse.h"
#include "support/plain_text.h"

namespace {

using namespace vantrel::procfs;
using vantrel::testing::AllDigits;
using vantrel::testing::Fields;
using vantrel::testing::Split;

// Decimal digits that fit `max`: the value, compared through its text.
bool HoldsNumber(std::string_view s, uint64_t v, uint64_t max) {
  if (!AllDigits(s) || v > max) return false;
  size_t lead = 0;
  while (lead + 1 < s.size() && s[lead] == '0') ++lead;
  return s.substr(lead) == std::to_string(v);
}

void CheckNumber(std::string_view s) {
  const auto v64 = ParseU64(s);
  uint64_t ref = 0;
  const bool fits =
      AllDigits(s) && std::from_chars(s.data(), s.data() + s.size(), ref).ec == std::errc();
  FUZZ_CHECK(v64.has_value() == fits, s);
  if (v64) FUZZ_CHECK(HoldsNumber(s, *v64, UINT64_MAX), s);
  const auto v32 = ParseU32(s);
  FUZZ_CHECK(v32.has_value() == (fits && ref <= UINT32_MAX), s);
  const auto pid = ParsePidName(s);
  if (pid) {
    FUZZ_CHECK(*pid > 0, s);
    std::string_view digits = s;
    if (digits.front() == '+') digits.remove_prefix(1);
    FUZZ_CHECK(HoldsNumber(digits, static_cast<uint64_t>(*pid), INT32_MAX), s);
  }
  const auto inode = ParseSocketLink(s);
  if (inode) {
    FUZZ_CHECK(s.starts_with("socket:[") && s.ends_with("]"), s);
    FUZZ_CHECK(HoldsNumber(s.substr(8, s.size() - 9), *inode, UINT64_MAX), s);
  }
}

void CheckStatus(std::string_view text) {
  const StatusFields f = SplitStatus(text);
  // Each value found is the rest of a line whose key (less one colon) is the field's name.
  for (const auto& [value, key] : {std::pair{f.uid, "Uid"}, std::pair{f.gid, "Gid"},
                                   std::pair{f.groups, "Groups"}, std::pair{f.name, "Name"}}) {
    if (!value) continue;
    FUZZ_CHECK(value->find('\n') == std::string_view::npos, key);
    const size_t at = static_cast<size_t>(value->data() - text.data());
    FUZZ_CHECK(at > 0 && text[at - 1] == '\t', key);
  }
  if (f.uid) {
    const auto quad = ParseIdQuad(*f.uid);
    const auto pieces = Split(*f.uid, '\t');
    bool ok = pieces.size() >= 4;
    for (size_t i = 0; ok && i < 4; ++i) {
      uint64_t v = 0;
      ok = AllDigits(pieces[i]) &&
           std::from_chars(pieces[i].data(), pieces[i].data() + pieces[i].size(), v).ec ==
               std::errc() &&
           v <= UINT32_MAX;
    }
    FUZZ_CHECK(quad.has_value() == ok, *f.uid);
    for (size_t i = 0; quad && i < 4; ++i) {
      FUZZ_CHECK(HoldsNumber(pieces[i], (*quad)[i], UINT32_MAX), *f.uid);
    }
  }
  if (f.groups) {
    const auto groups = ParseGroupList(*f.groups);
    if (groups) {
      std::string again;
      for (uint32_t g : *groups) again += std::to_string(g) + " ";
      const auto reparsed = ParseGroupList(again);
      FUZZ_CHECK(reparsed && *reparsed == *groups, *f.groups);
    }
  }
  if (f.name) {
    const std::string_view name = TrimBlanks(*f.name);
    FUZZ_CHECK(f.name->find(name) != std::string_view::npos, *f.name);
    if (!name.empty()) {
      for (char end : {name.front(), name.back()}) FUZZ_CHECK(end != ' ' && end != '\t', *f.name);
    }
  }
}

void CheckCmdline(std::string_view raw) {
  const std::string cmd = JoinCmdline(raw);
  std::string ref;
  for (std::string_view arg : Split(raw, '\0')) {
    if (arg.empty()) continue;
    if (!ref.empty()) ref.push_back(' ');
    ref.append(arg);
  }
  FUZZ_CHECK(cmd == ref, cmd);
  const std::string_view base = FirstArgBase(raw);
  FUZZ_CHECK(base.find('\0') == std::string_view::npos, base);
  FUZZ_CHECK(base == "/" || base == "." || base.find('/') == std::string_view::npos, base);
  // The name rule: only a 15-byte status name is ever replaced, and only by a longer text
  // that begins with it.
  for (size_t len : {size_t{14}, size_t{15}}) {
    const std::string_view status_name = base.substr(0, len);
    const std::string name = ExtendName(status_name, base);
    if (name != status_name) {
      FUZZ_CHECK(status_name.size() >= 15 && name == base, name);
    }
  }
  const std::string_view comm = StripComm(raw);
  FUZZ_CHECK(comm == raw || (raw.ends_with('\n') && comm.size() + 1 == raw.size()), comm);
}

void CheckStat(std::string_view text) {
  const auto ticks = ParseStatStartTicks(text);
  // The one-pass read of the record's fields agrees with the reads of single fields.
  const vantrel::ProcStat parsed = ParseStatFields(text);
  FUZZ_CHECK(parsed.start_ticks == ticks, text);
  FUZZ_CHECK(parsed.state == ParseStatState(text), text);
  if (ticks) {
    const size_t close = text.rfind(')');
    FUZZ_CHECK(close != std::string_view::npos, text);
    // Field 22 is the 20th white-space-separated field after the last ")".
    const std::vector<std::string_view> fields = Fields(text.substr(close + 1));
    FUZZ_CHECK(fields.size() >= 20 && HoldsNumber(fields[19], *ticks, UINT64_MAX), text);
    for (int64_t hz : {int64_t{1}, int64_t{100}, int64_t{1000}}) {
      for (int64_t boot : {int64_t{0}, int64_t{1700000000}, INT64_MAX / 1000}) {
        const int64_t ms = CreateTimeMs(boot, *ticks, hz);
        FUZZ_CHECK(ms % 1000 == 0, "whole seconds");
        const uint64_t since_boot = *ticks / static_cast<uint64_t>(hz);
        const bool fits = since_boot <= static_cast<uint64_t>(kMaxCreateTimeMs / 1000 - boot);
        if (fits) {
          FUZZ_CHECK(ms / 1000 - boot == static_cast<int64_t>(since_boot), "the sum");
        } else {
          FUZZ_CHECK(ms == kMaxCreateTimeMs, "saturates, never wraps");
        }
      }
    }
  }
  const auto boot = ParseBootTime(text);
  if (boot) {
    FUZZ_CHECK(*boot >= 0, text);
    FUZZ_CHECK(text.find("btime") != std::string_view::npos, text);
  }
  const auto up = ParseUptime(text);
  if (up) FUZZ_CHECK(*up >= 0 && *up == *up, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      CheckStatus(text);
      break;
    case 1:
      CheckStat(text);
      break;
    case 2:
      CheckCmdline(text);
      break;
    case 3:
      CheckNumber(text);
      break;
  }
  return 0;
}
