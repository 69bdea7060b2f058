// Parsers for the files of the process file system: pure functions from bytes to values.
//
// Nothing here does I/O, allocates more than its result needs, or trusts its input: every
// function accepts arbitrary bytes (truncated files, garbage, huge numbers) and answers
// with a value or "malformed" (an empty optional, or a row that is skipped), never with a
// crash and never with a value made up from a half-parsed field. This is what the fuzz
// targets and the table tests call.
//
// Thread-safety: all functions are reentrant; the tables are constant.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/proc_source.h"

namespace vantrel::procfs {

// ---- Numbers ----

// Unsigned decimal digits only (no sign, no blanks), fitting in 64 / 32 bits.
std::optional<uint64_t> ParseU64(std::string_view s);
std::optional<uint32_t> ParseU32(std::string_view s);

// A directory name under the root that names a process: a signed 32-bit decimal number
// (an optional sign, then digits) above zero. Zero and negative numbers are never
// processes: a null signal to them would address whole groups of processes.
std::optional<int32_t> ParsePidName(std::string_view name);

// ---- status ----

// The values of the status lines read: those the record needs, and "NSpid" for telling
// which PID namespace a process file system numbers by. A line is split at its first tab into
// key and value (lines without a tab are ignored) and the key loses one trailing colon.
// The first line of each key counts.
struct StatusFields {
  std::optional<std::string_view> uid, gid, groups, name, nspid;
};
StatusFields SplitStatus(std::string_view text);

// The value of a "Uid" or "Gid" line: split at every tab; the first four pieces are the
// real, effective, saved and filesystem IDs, each an unsigned 32-bit decimal number.
// Fewer than four pieces, or a piece among them that does not parse, is malformed.
std::optional<std::array<uint32_t, 4>> ParseIdQuad(std::string_view value);

// The value of a "Groups" line: unsigned 32-bit numbers separated by runs of white space.
// An empty (or all-blank) value is an empty list.
std::optional<std::vector<uint32_t>> ParseGroupList(std::string_view value);

// Blanks and tabs removed at both ends (the "Name" value).
std::string_view TrimBlanks(std::string_view s);

// ---- cmdline and comm ----

// The arguments of a cmdline file (NUL-separated) joined by single blanks; empty
// arguments are dropped, so an empty file gives an empty text.
std::string JoinCmdline(std::string_view raw);

// The final path element of the first argument of a cmdline file (trailing NULs removed).
std::string_view FirstArgBase(std::string_view raw_cmdline);

// The status name is cut at 15 bytes. When it is that long, `first_arg_base` (see
// FirstArgBase) replaces it if it begins with it.
std::string ExtendName(std::string_view status_name, std::string_view first_arg_base);

// The final element of a path, as a path library's "base" gives it: trailing slashes are
// ignored, "" gives ".", and a path of slashes only gives "/".
std::string_view PathBase(std::string_view path);

// comm without its one trailing newline.
std::string_view StripComm(std::string_view raw);

// ---- stat, uptime ----

// Field 22 (start time in clock ticks since boot) of a process's stat file. Field 2, the
// parenthesised command name, ends at the last ")" of the file; the fields after it are
// separated by white space.
std::optional<uint64_t> ParseStatStartTicks(std::string_view stat);

// Field 3 (the state letter) of a process's stat file, such as 'R', 'S' or 'Z'.
std::optional<char> ParseStatState(std::string_view stat);

// The fields of a process's stat file that a record keeps, from one pass over the file:
// field 3 (the state letter), 4 to 7 (parent PID, process group, session, the controlling
// terminal's device number, each a signed 32-bit decimal number; the terminal's 32 bits are
// kept as they are) and 22 (start ticks). Each field is absent on its own when it is
// missing or does not parse; the others keep their values.
ProcStat ParseStatFields(std::string_view stat);

// The name in field 2 of a process's stat file as the status file's "Name" line shows the
// same name, blanks trimmed as TrimBlanks does: the kernel writes both from one text, and
// escapes only a line feed (as "\n") and a backslash (as "\\") in the status file. Field 2 runs
// from the first "(" to the last ")" of the file; nothing without them.
std::optional<std::string> StatusNameFromStat(std::string_view stat);

// Field 20 (the number of threads) of a process's stat file.
std::optional<uint64_t> ParseStatThreads(std::string_view stat);

// How many PIDs the "NSpid:" line of a status file lists (one per PID namespace from the
// file system's down to the process's own); 0 without such a line.
size_t ParseStatusNsPidCount(std::string_view status);

// The "btime" line of the system-wide stat file, in seconds since the epoch.
std::optional<int64_t> ParseBootTime(std::string_view stat);

// The first field of the uptime file, in seconds (finite, not negative).
std::optional<double> ParseUptime(std::string_view uptime);

// (boot + ticks div ticks_per_second) x 1000: whole seconds, in milliseconds since the
// epoch. A time that 64 bits of milliseconds cannot hold (a tick count no clock reaches, in
// a corrupt or made-up stat file) gives the last whole second that they hold, so that it
// still reads as a creation time in the far future. A tick rate below 1 counts as 100.
int64_t CreateTimeMs(int64_t boot_time, uint64_t start_ticks, int64_t ticks_per_second);

// The largest and smallest results of CreateTimeMs.
inline constexpr int64_t kMaxCreateTimeMs = INT64_MAX / 1000 * 1000;
inline constexpr int64_t kMinCreateTimeMs = INT64_MIN / 1000 * 1000;

// ---- fd and socket tables ----

// The inode of an fd link that reads exactly "socket:[<decimal>]".
std::optional<uint64_t> ParseSocketLink(std::string_view link);

// Which table a text came from.
enum class SocketTable { kTcp, kTcp6, kUdp, kUdp6, kUnix };

// The file name of a table under net/ ("tcp", "tcp6", "udp", "udp6", "unix").
std::string_view SocketTableName(SocketTable t);

// One usable row of a socket table, kept compact: addresses as bytes, turned into text
// only for the rows a process owns.
struct SocketRow {
  static constexpr int8_t kStateUnknown = -1;  // a TCP state code outside the table
  static constexpr int8_t kStateNone = -2;     // UDP and Unix rows: "NONE"

  uint64_t inode = 0;
  uint32_t order = 0;   // position in reading order across all tables of one snapshot
  uint32_t line = 0;    // line number in its table; the header is line 1
  uint32_t family = 0;  // 1 Unix, 2 IPv4, 10 IPv6
  uint32_t type = 0;    // socket type
  std::array<uint8_t, 16> laddr{}, raddr{};  // network order; IPv4 uses the first 4
  uint16_t lport = 0, rport = 0;
  int8_t state = kStateNone;  // index into the TCP state table, or one of the above
  // Unix rows: the line lies where the name of an earlier row could reach, so it may be
  // text of that name made to look like a row (see ParseUnixTable).
  bool in_name = false;
  std::string path;  // Unix rows: the socket's name, possibly empty
};

// A line of a socket table that is not a usable row, and why (a constant text).
struct SkippedLine {
  uint32_t line = 0;
  std::string_view reason;
  bool operator==(const SkippedLine&) const = default;
};

// Appends the usable rows of an inet table (tcp, tcp6, udp, udp6). The first line is a
// header. Rows with fewer than ten fields, an address that does not split into hex digits
// and a hex port, or an inode that is not a number, are skipped and, when `skipped` is
// given, listed there.
void ParseInetTable(std::string_view text, SocketTable table, std::vector<SocketRow>& out,
                    std::vector<SkippedLine>* skipped = nullptr);

// The longest socket name the kernel writes in the Unix table (sizeof sun_path).
inline constexpr size_t kMaxUnixName = 108;

// Appends the rows of a Unix table. A row holds seven fields (Num, RefCount, Protocol,
// Flags, Type, St, Inode; Type a decimal number) and, after one blank, the socket's name,
// which runs to the end of the line and may hold any byte: the kernel writes a name as it
// was bound, blanks and line feeds included. So what follows a line feed is either the next
// row or more of a name, which only its place can tell:
//  - a line that is no row and lies within kMaxUnixName bytes of the start of the name
//    before it continues that name;
//  - a line that parses as a row there is kept but marked `in_name`: its owner may have
//    written it into a name, inode and all (SocketSnapshot decides);
//  - any other line that is no row is skipped and, when `skipped` is given, listed there.
// Nothing in the text makes the table as a whole fail.
void ParseUnixTable(std::string_view text, std::vector<SocketRow>& out,
                    std::vector<SkippedLine>* skipped = nullptr);

// "<hex address>:<hex port>" of an inet table. IPv4 needs 4 bytes, stored reversed (the
// kernel writes the address as one host-order word); IPv6 needs 16 bytes, each group of
// four reversed.
struct HexEndpoint {
  std::array<uint8_t, 16> addr{};
  uint16_t port = 0;
};
std::optional<HexEndpoint> ParseHexEndpoint(std::string_view text, bool v6);

// Address texts: dotted decimal for IPv4; for IPv6 the canonical form (lower case, no
// leading zeros, the longest run of two or more zero groups, the first of equals, written
// "::"), except that an IPv4-mapped address is written as its dotted IPv4 address.
std::string FormatIPv4(const uint8_t* addr4);
std::string FormatIPv6(const std::array<uint8_t, 16>& addr);

// The status text of a row's state (see SocketRow::state).
std::string_view RowStatus(int8_t state);

}  // namespace vantrel::procfs
