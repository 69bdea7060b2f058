// The command lines of pgrep, pkill and pidwait, as the program reads them when it is started
// under one of those names (through a link): the letters, the long options and the leading
// -SIGNAL of the classic tools, parsed into one `ProcpsCommand`.
//
// The parse is the classic tools' own: short options may be bundled ("-lf") and take their
// value attached or as the next word, long options take theirs after "=" or as the next word
// and may be abbreviated to any unambiguous prefix, words that are no option may stand
// anywhere (the one pattern), and "--" ends the options. pkill's first word may be a signal
// ("-9", "-HUP", "-SIGHUP", "-hup"). Nothing is looked up here: names of users and groups
// stay texts until the run resolves them.
//
// Pure functions; any number may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

enum class ProcpsTool { kPgrep, kPkill, kPidwait };

// The tool a program name stands for: the base name of argv[0], exactly "pgrep", "pkill" or
// "pidwait"; nothing for any other name.
std::optional<ProcpsTool> ProcpsToolOf(std::string_view argv0);

std::string_view ProcpsToolName(ProcpsTool tool);

struct ProcpsCommand {
  ProcpsTool tool = ProcpsTool::kPgrep;
  std::optional<std::string> pattern;
  std::string delimiter = "\n";   // -d
  bool list_name = false;         // -l
  bool list_full = false;         // -a
  bool inverse = false;           // -v
  bool lightweight = false;       // -w
  bool count = false;             // -c
  bool full = false;              // -f
  bool ignore_case = false;       // -i
  bool newest = false;            // -n
  bool oldest = false;            // -o
  bool exact = false;             // -x
  bool echo = false;              // -e
  bool logpidfile = false;        // -L
  bool ignore_ancestors = false;  // -A
  bool help = false;
  bool version = false;
  std::optional<uint64_t> older;                     // -O, seconds
  std::optional<std::vector<int32_t>> parent;        // -P
  std::optional<std::vector<int32_t>> pgroup;        // -g; 0 is our own
  std::optional<std::vector<int32_t>> session;       // -s; 0 is our own
  std::optional<std::vector<std::string>> group;     // -G: real GIDs, numbers or names
  std::optional<std::vector<std::string>> euid;      // -u: numbers or names
  std::optional<std::vector<std::string>> uid;       // -U: real UIDs
  std::optional<std::vector<std::string>> terminal;  // -t
  std::optional<std::vector<std::string>> cgroup;    // --cgroup
  std::optional<std::string> runstates;              // -r, the letters without commas
  std::optional<std::string> pidfile;                // -F
  std::optional<int32_t> ns;                         // --ns
  std::optional<std::string> nslist;                 // --nslist
  int64_t signal = 15;                               // pkill: -SIGNAL, --signal
  std::optional<int64_t> queue;                      // pkill -q: the value sigqueue carries

  // Whether any criterion was given: a pattern or a selection option. Without one the tools
  // refuse to run, so that a mistyped command line does not act on every process.
  bool HasCriterion() const;
};

struct ProcpsParse {
  ProcpsCommand command;
  // The message of a syntax error (status 2), without the tool's name in front; then
  // `usage` tells whether the usage text follows it (an unknown option) or the line that
  // points to --help. An empty message with `usage`: the usage text alone.
  std::optional<std::string> error;
  bool usage = false;
};

// Parses the words after the program's name.
ProcpsParse ParseProcps(ProcpsTool tool, const std::vector<std::string>& words);

// A signal as pkill names it: a number, or a name with or without "SIG" in any case.
std::optional<int64_t> ProcpsSignal(std::string_view text);

// The usage text of --help, and of an unknown option on standard error.
std::string ProcpsUsage(ProcpsTool tool);

}  // namespace vantrel
