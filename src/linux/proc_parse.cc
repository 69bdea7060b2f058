/*
 * Turns the text of /proc files into typed values, and formats addresses and names for output,
 * without making a system call. Callback scanners cut text into fields and rows, and strict number
 * parsers judge each piece. Single values that do not parse come back as nullopt, while a bad
 * table line is skipped and can be reported with its number and reason. Functions that return a
 * string_view, and the fields SplitStatus fills, point into the caller's text, so that text must
 * outlive them. No state is kept between calls.
 */
#include "linux/proc_parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vantrel::procfs {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls fn(field) for each run of non-white-space bytes, in order, until fn returns false.
template <class F>
void ForEachField(std::string_view s, F&& fn) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    while (i < n && IsSpace(s[i])) ++i;
    if (i == n) break;
    size_t j = i;
    while (j < n && !IsSpace(s[j])) ++j;
    if (!fn(s.substr(i, j - i))) return;
    i = j;
  }
}

// Splits a line into at most `max` fields; returns how many there are in all.
size_t SplitFields(std::string_view line, std::string_view* fields, size_t max) {
  size_t count = 0;
  ForEachField(line, [&](std::string_view f) {
    // Fields past `max` are counted but not stored, so the array needs only `max` elements and a
    // result below `max` tells that some were left unset.
    if (count < max) fields[count] = f;
    ++count;
    return true;
  });
  return count;
}

// Calls fn(line) for each line after the first (the header) of a table.
template <class F>
void ForEachRow(std::string_view text, F&& fn) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return;
  text.remove_prefix(nl + 1);
  while (!text.empty()) {
    nl = text.find('\n');
    // Without a further newline nl is npos and substr takes the rest, so a last line that is not
    // terminated still reaches fn.
    std::string_view line = text.substr(0, nl);
    if (!fn(line)) return;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// In the order of the kernel's codes, which start at 1: TcpStateIndex returns the code minus one
// and RowStatus indexes with it.
constexpr std::array<std::string_view, 11> kTcpStates = {
    "ESTABLISHED", "SYN_SENT",   "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2", "TIME_WAIT",
    "CLOSE",       "CLOSE_WAIT", "LAST_ACK", "LISTEN",    "CLOSING",
};

// The index of a TCP state code in kTcpStates, or kStateUnknown. Codes are the kernel's
// two upper-case hex digits, "01" to "0B", matched as text.
int8_t TcpStateIndex(std::string_view code) {
  if (code.size() != 2 || code[0] != '0') return SocketRow::kStateUnknown;
  const char c = code[1];
  if (c >= '1' && c <= '9') return static_cast<int8_t>(c - '1');
  // The letters go on after the nine digits: "0A" gives 9, which is LISTEN.
  if (c == 'A' || c == 'B') return static_cast<int8_t>(9 + (c - 'A'));
  return SocketRow::kStateUnknown;
}

}  // namespace

// The whole text must be decimal digits: an empty text, a sign, a blank or a value beyond 64 bits
// gives nullopt. Leading zeros are accepted.
std::optional<uint64_t> ParseU64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
  }
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint32_t> ParseU32(std::string_view s) {
  auto v = ParseU64(s);
  // Compared while still 64 bits wide, so 4294967296 is refused instead of wrapping to 0.
  if (!v || *v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

// Takes one leading sign off and then wants digits only: "+12" gives 12, while "-12", "0" and
// "+-5" give nullopt. Names in /proc that are not PIDs fail the same way.
std::optional<int32_t> ParsePidName(std::string_view name) {
  bool negative = false;
  if (!name.empty() && (name[0] == '+' || name[0] == '-')) {
    negative = name[0] == '-';
    name.remove_prefix(1);
  }
  auto v = ParseU64(name);
  if (!v || negative || *v == 0 || *v > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
  return static_cast<int32_t>(*v);
}

StatusFields SplitStatus(std::string_view text) {
  StatusFields f;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    size_t tab = line.find('\t');
    // The first tab parts key from value, so a line without one is passed over. "Uid:\t0\t0\t0\t0"
    // gives the key "Uid" and keeps the later tabs in the value for ParseIdQuad.
    if (tab == std::string_view::npos) continue;
    std::string_view key = line.substr(0, tab);
    std::string_view value = line.substr(tab + 1);
    if (!key.empty() && key.back() == ':') key.remove_suffix(1);
    std::optional<std::string_view>* slot = nullptr;
    if (key == "Uid") {
      slot = &f.uid;
    } else if (key == "Gid") {
      slot = &f.gid;
    } else if (key == "Groups") {
      slot = &f.groups;
    } else if (key == "Name") {
      slot = &f.name;
    } else if (key == "NSpid") {
      slot = &f.nspid;
    }
    // The first line with a key wins; a repeated key does not replace it.
    if (slot && !*slot) *slot = value;
  }
  return f;
}

// Expects single tabs between the numbers and tolerates no other blanks. What follows a tab after
// the fourth number is not looked at.
std::optional<std::array<uint32_t, 4>> ParseIdQuad(std::string_view value) {
  std::array<uint32_t, 4> ids{};
  for (size_t i = 0; i < ids.size(); ++i) {
    size_t tab = value.find('\t');
    auto id = ParseU32(value.substr(0, tab));
    if (!id) return std::nullopt;
    ids[i] = *id;
    if (tab == std::string_view::npos) {
      // The text ended before the fourth number, and a partial set is not returned.
      if (i + 1 < ids.size()) return std::nullopt;
      break;
    }
    value.remove_prefix(tab + 1);
  }
  return ids;
}

// An empty value is a valid, empty list, unlike nullopt, which means that a piece was not a
// number. One bad piece voids the whole list, so no caller works with part of the groups.
std::optional<std::vector<uint32_t>> ParseGroupList(std::string_view value) {
  std::vector<uint32_t> groups;
  bool ok = true;
  ForEachField(value, [&](std::string_view piece) {
    auto g = ParseU32(piece);
    if (!g) {
      ok = false;
      return false;
    }
    groups.push_back(*g);
    return true;
  });
  if (!ok) return std::nullopt;
  return groups;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Empty arguments vanish: "ls\0\0-l\0" becomes "ls -l". An argument that contains a blank cannot
// be told from two arguments afterwards. The reserve suffices, as each NUL turns into at most one
// blank.
std::string JoinCmdline(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    size_t nul = raw.find('\0');
    std::string_view arg = raw.substr(0, nul);
    if (!arg.empty()) {
      if (!out.empty()) out.push_back(' ');
      out.append(arg);
    }
    if (nul == std::string_view::npos) break;
    raw.remove_prefix(nul + 1);
  }
  return out;
}

// Trailing slashes do not count: "/usr/bin/" gives "bin". Slashes alone give "/" and an empty path
// gives ".", so the result is never empty.
std::string_view PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Looks only at the bytes before the first NUL, after dropping NULs at the end. A command line
// that is empty or all NULs gives "." through PathBase.
std::string_view FirstArgBase(std::string_view raw_cmdline) {
  while (!raw_cmdline.empty() && raw_cmdline.back() == '\0') raw_cmdline.remove_suffix(1);
  return PathBase(raw_cmdline.substr(0, raw_cmdline.find('\0')));
}

std::string ExtendName(std::string_view status_name, std::string_view first_arg_base) {
  // The kernel keeps 15 bytes of a process name, so a shorter one is complete. At 15,
  // "systemd-journal" is extended to "systemd-journald" only because the argument starts with it;
  // otherwise the name stays as it is.
  if (status_name.size() >= 15 && first_arg_base.starts_with(status_name)) {
    return std::string(first_arg_base);
  }
  return std::string(status_name);
}

std::string_view StripComm(std::string_view raw) {
  // Removes just the one newline the kernel adds, so a name that itself ends in a newline keeps
  // its own.
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  return raw;
}

namespace {

// Field `n` (3 or more, counted as proc(5) does) of a process's stat file: the fields after
// the name, which ends at the last ")".
std::optional<std::string_view> StatField(std::string_view stat, int n) {
  // The name may hold blanks and parentheses itself, so the search runs from the end: in "7 (a) b)
  // S 1" the fields start at S.
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::optional<std::string_view> field;
  // The PID and the name are fields 1 and 2 and lie before the cut, so the first field seen
  // becomes 3.
  int index = 2;
  ForEachField(stat.substr(close + 1), [&](std::string_view f) {
    if (++index == n) {
      field = f;
      return false;
    }
    return true;
  });
  return field;
}

}  // namespace

std::optional<uint64_t> ParseStatStartTicks(std::string_view stat) {
  std::optional<std::string_view> field = StatField(stat, 22);
  if (!field) return std::nullopt;
  return ParseU64(*field);
}

std::optional<char> ParseStatState(std::string_view stat) {
  std::optional<std::string_view> field = StatField(stat, 3);
  if (!field || field->size() != 1) return std::nullopt;
  return field->front();
}

namespace {

// A signed 32-bit decimal number: an optional minus sign, then digits.
std::optional<int32_t> ParseI32(std::string_view s) {
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  const std::optional<uint64_t> v = ParseU64(s);
  // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
  if (!v || *v > (negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX})) return std::nullopt;
  // Negated as 64 bits, because 2147483648 does not fit an int32_t before its sign is changed.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(*v)) : static_cast<int32_t>(*v);
}

}  // namespace

std::optional<std::string> StatusNameFromStat(std::string_view stat) {
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  // The order check also keeps the length below from wrapping when the last ")" stands before the
  // first "(".
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  std::string name;
  // Newline and backslash are written as two characters each, so the name stays on one line and an
  // escaped newline differs from a literal backslash followed by n. Blanks at the ends are trimmed
  // only afterwards.
  for (char c : stat.substr(open + 1, close - open - 1)) {
    if (c == '\n') {
      name += "\\n";
    } else if (c == '\\') {
      name += "\\\\";
    } else {
      name.push_back(c);
    }
  }
  return std::string(TrimBlanks(name));
}

// Collects in one pass what would otherwise take a StatField walk for each value. A field that is
// missing or does not parse stays unset without spoiling the others, so callers must check each
// one.
ProcStat ParseStatFields(std::string_view stat) {
  ProcStat out;
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return out;
  int index = 2;
  ForEachField(stat.substr(close + 1), [&](std::string_view f) {
    switch (++index) {
      case 3:
        if (f.size() == 1) out.state = f.front();
        break;
      case 4:
        out.ppid = ParseI32(f);
        break;
      case 5:
        out.pgrp = ParseI32(f);
        break;
      case 6:
        out.session = ParseI32(f);
        break;
      case 7:
        // Read as signed and then reinterpreted as unsigned, keeping the same 32 bits: -1 becomes
        // 4294967295.
        if (auto tty = ParseI32(f)) out.tty_nr = static_cast<uint32_t>(*tty);
        break;
      case 22:
        out.start_ticks = ParseU64(f);
        // Nothing after field 22 is needed, so the walk ends here.
        return false;
      default:
        break;
    }
    return true;
  });
  return out;
}

// A status without an NSpid line counts 0, while "NSpid:\t1234\t5" counts 2, one PID for each
// nested namespace. The pieces are not checked to be numbers.
size_t ParseStatusNsPidCount(std::string_view status) {
  size_t count = 0;
  ForEachField(SplitStatus(status).nspid.value_or(""), [&](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

std::optional<uint64_t> ParseStatThreads(std::string_view stat) {
  std::optional<std::string_view> field = StatField(stat, 20);
  if (!field) return std::nullopt;
  return ParseU64(*field);
}

std::optional<int64_t> ParseBootTime(std::string_view stat) {
  while (!stat.empty()) {
    size_t nl = stat.find('\n');
    std::string_view line = stat.substr(0, nl);
    stat.remove_prefix(nl == std::string_view::npos ? stat.size() : nl + 1);
    std::string_view fields[2];
    // The key must be the whole first field. The first such line decides: if its number is bad,
    // the search does not go on.
    if (SplitFields(line, fields, 2) >= 2 && fields[0] == "btime") {
      auto v = ParseU64(fields[1]);
      if (!v || *v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<int64_t>(*v);
    }
  }
  return std::nullopt;
}

std::optional<double> ParseUptime(std::string_view uptime) {
  std::string_view first;
  if (SplitFields(uptime, &first, 1) == 0 || first.size() > 64) return std::nullopt;
  // strtod would also take signs, exponents, hex, "inf" and "nan"; only digits and dots get
  // through to it.
  for (char c : first) {
    if (!IsDigit(c) && c != '.') return std::nullopt;
  }
  std::string copy(first);  // strtod needs a terminated text
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  // The end must be reached: for "1.2.3" strtod stops at the second dot, and for "." it converts
  // nothing, so both give nullopt.
  if (end != copy.c_str() + copy.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

int64_t CreateTimeMs(int64_t boot_time, uint64_t start_ticks, int64_t ticks_per_second) {
  // Guards the division below against zero and negative rates.
  if (ticks_per_second < 1) ticks_per_second = 100;
  // 128 bits hold every sum and product of these operands exactly.
  __extension__ using Wide = __int128;
  // Whole seconds only, since the division drops the rest: boot time 1000 and 250 ticks at 100 a
  // second give 1002 seconds, so 1002000 ms.
  const Wide seconds =
      Wide{boot_time} + Wide{start_ticks / static_cast<uint64_t>(ticks_per_second)};
  const Wide ms = seconds * 1000;
  // Clamped while still wide, so the cast at the end cannot lose bits.
  if (ms > kMaxCreateTimeMs) return kMaxCreateTimeMs;
  if (ms < kMinCreateTimeMs) return kMinCreateTimeMs;
  return static_cast<int64_t>(ms);
}

std::optional<uint64_t> ParseSocketLink(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  // The prefix ends in "[" and the text in "]", so the two cannot overlap and the length below
  // does not go negative. "socket:[123]" gives 123, and "socket:[]" fails as an empty number.
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  return ParseU64(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

std::string_view SocketTableName(SocketTable t) {
  switch (t) {
    case SocketTable::kTcp:
      return "tcp";
    case SocketTable::kTcp6:
      return "tcp6";
    case SocketTable::kUdp:
      return "udp";
    case SocketTable::kUdp6:
      return "udp6";
    case SocketTable::kUnix:
      return "unix";
  }
  return "";
}

std::optional<HexEndpoint> ParseHexEndpoint(std::string_view text, bool v6) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view addr = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  HexEndpoint ep;
  if (port.empty()) return std::nullopt;
  uint32_t p = 0;
  for (char c : port) {
    int h = HexValue(c);
    if (h < 0) return std::nullopt;
    p = p * 16 + static_cast<uint32_t>(h);
    // Tested after every digit, so p cannot overflow however long the text is; leading zeros do no
    // harm.
    if (p > 0xFFFF) return std::nullopt;
  }
  ep.port = static_cast<uint16_t>(p);
  const size_t nbytes = v6 ? 16 : 4;
  // The exact length is required before the loop indexes addr, which also refuses an IPv4 address
  // in an IPv6 table and the reverse.
  if (addr.size() != nbytes * 2) return std::nullopt;
  uint8_t raw[16];
  for (size_t i = 0; i < nbytes; ++i) {
    int hi = HexValue(addr[2 * i]);
    int lo = HexValue(addr[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    raw[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  // The kernel prints each 32-bit word of the address in host order (little-endian).
  for (size_t word = 0; word < nbytes / 4; ++word) {
    // Reversing each word gives network order: "0100007F" is read as 01 00 00 7F and stored as 7F
    // 00 00 01, which is 127.0.0.1.
    for (size_t b = 0; b < 4; ++b) ep.addr[word * 4 + b] = raw[word * 4 + 3 - b];
  }
  return ep;
}

std::string FormatIPv4(const uint8_t* a) {
  std::string out;
  out.reserve(15);
  for (int i = 0; i < 4; ++i) {
    if (i) out.push_back('.');
    out.append(std::to_string(a[i]));
  }
  return out;
}

std::string FormatIPv6(const std::array<uint8_t, 16>& a) {
  // An IPv4-mapped address, ten zero bytes and then ff ff, is printed as plain dotted IPv4 from
  // its last four bytes.
  bool mapped = a[10] == 0xff && a[11] == 0xff;
  for (int i = 0; i < 10 && mapped; ++i) mapped = a[i] == 0;
  if (mapped) return FormatIPv4(&a[12]);

  uint16_t groups[8];
  for (size_t i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
  // The longest run of zero groups (the first of equal runs); a single zero group is
  // never shortened.
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly longer, so the first of equal runs stays chosen.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best_start = -1;

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(39);
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out.append("::");
      // Stops one short of the run's end because the loop adds one. For fe80::1 the run starts at
      // 1 and is 6 long, so i goes to 6 and then to 7.
      i += best_len - 1;
      continue;
    }
    // The group right after the run gets no colon, as "::" already separates it. With no run to
    // shorten the sum is -1 or 0, which no i above 0 equals.
    if (i > 0 && i != best_start + best_len) out.push_back(':');
    const uint16_t g = groups[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (g >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is always written, so a zero group prints as
      // "0".
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
  }
  return out;
}

std::string_view RowStatus(int8_t state) {
  if (state == SocketRow::kStateNone) return "NONE";
  // The sign is tested before the cast, which would turn a negative state into a huge index. A
  // state outside the table gives an empty text.
  if (state >= 0 && static_cast<size_t>(state) < kTcpStates.size()) return kTcpStates[state];
  return "";
}

void ParseInetTable(std::string_view text, SocketTable table, std::vector<SocketRow>& out,
                    std::vector<SkippedLine>* skipped) {
  const bool v6 = table == SocketTable::kTcp6 || table == SocketTable::kUdp6;
  const bool tcp = table == SocketTable::kTcp || table == SocketTable::kTcp6;
  uint32_t line_no = 1;
  ForEachRow(text, [&](std::string_view line) {
    ++line_no;
    std::string_view f[10];
    std::string_view reason;
    std::optional<HexEndpoint> local, remote;
    std::optional<uint64_t> inode;
    // The tests parse as they go: once the chain ends without a reason, local, remote and inode
    // all hold values and may be dereferenced below.
    if (SplitFields(line, f, 10) < 10) {
      reason = "fewer than ten fields";
    } else if (!(local = ParseHexEndpoint(f[1], v6))) {
      reason = "local address is not hex digits and a hex port";
    } else if (!(remote = ParseHexEndpoint(f[2], v6))) {
      reason = "remote address is not hex digits and a hex port";
    } else if (!(inode = ParseU64(f[9]))) {
      reason = "inode is not a number";
    }
    if (!reason.empty()) {
      if (skipped) skipped->push_back({line_no, reason});
      return true;
    }
    SocketRow& row = out.emplace_back();
    row.inode = *inode;
    // The row's index in `out`, which keeps counting when several tables are appended to one
    // vector; `line` starts anew with each table.
    row.order = static_cast<uint32_t>(out.size() - 1);
    row.line = line_no;
    row.family = v6 ? 10 : 2;
    row.type = tcp ? 1 : 2;
    row.laddr = local->addr;
    row.lport = local->port;
    row.raddr = remote->addr;
    row.rport = remote->port;
    row.state = tcp ? TcpStateIndex(f[3]) : SocketRow::kStateNone;
    return true;
  });
}

// A socket's name may contain newlines, so one row can span several lines of text. After a named
// row, lines that end within the longest possible name are suspect: one that does not parse is
// joined to that name, and one that does becomes a row of its own, marked in_name. Rows are
// appended to `out`.
void ParseUnixTable(std::string_view text, std::vector<SocketRow>& out,
                    std::vector<SkippedLine>* skipped) {
  size_t pos = text.find('\n');
  if (pos == std::string_view::npos) return;
  ++pos;
  uint32_t line_no = 1;
  // The last row with a name, and the offset up to which its name may run.
  size_t named = std::string_view::npos;
  size_t reach = 0;
  while (pos < text.size()) {
    ++line_no;
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, end - pos);
    const bool within = named != std::string_view::npos && end <= reach;

    // The seven fields, and where the seventh ends.
    std::string_view f[7];
    size_t count = 0;
    size_t after = 0;
    ForEachField(line, [&](std::string_view field) {
      f[count++] = field;
      after = static_cast<size_t>(field.data() + field.size() - line.data());
      // Stops after the seventh field: the name may hold blanks, and f has no room for an eighth.
      return count < 7;
    });
    std::string_view reason;
    std::optional<uint32_t> type;
    std::optional<uint64_t> inode;
    if (count < 7) {
      reason = "fewer than seven fields";
    } else if (!(type = ParseU32(f[4]))) {
      reason = "socket type is not a number";
    } else if (!(inode = ParseU64(f[6]))) {
      reason = "inode is not a number";
    }

    if (reason.empty()) {
      SocketRow& row = out.emplace_back();
      row.inode = *inode;
      row.order = static_cast<uint32_t>(out.size() - 1);
      row.line = line_no;
      row.family = 1;
      row.type = *type;
      row.state = SocketRow::kStateNone;
      row.in_name = within;
      // A row without a name leaves `named` and `reach` alone, so an earlier name can still take
      // in lines after it.
      if (after < line.size()) {
        row.path.assign(line.substr(after + 1));  // the kernel writes one blank, then the name
        named = out.size() - 1;
        // Measured from the name's first byte in the whole text, so newlines inside the name count
        // towards its length.
        reach = std::max(reach, pos + after + 1 + kMaxUnixName);
      }
    } else if (within) {
      // The newline that split the name is put back: a name "/tmp/a\nb" arrives as a row and a
      // line "b", and is whole again here. Such a line is not reported as skipped.
      out[named].path.push_back('\n');
      out[named].path.append(line);
    } else if (skipped) {
      skipped->push_back({line_no, reason});
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

}  // namespace vantrel::procfs
