/*
 * Translates signal numbers into names and into message texts from two constant tables. SignalName
 * searches the name table backwards, by number, while SignalDescription indexes an array directly;
 * both fall back to the decimal number, so every input yields a text.
 */
#include "common/signals.h"

#include <algorithm>
#include <array>

namespace vantrel {

// Numbers are literals in the Linux numbering of x86 and ARM; some other architectures differ. The
// transparent comparator lets a string_view be looked up without building a string.
const std::map<std::string, int64_t, std::less<>> sigNameMap = {
    {"ABRT", 6},  {"ALRM", 14},   {"BUS", 7},    {"CHLD", 17},   {"CLD", 17},  {"CONT", 18},
    {"FPE", 8},   {"HUP", 1},     {"ILL", 4},    {"INT", 2},     {"IO", 29},   {"IOT", 6},
    {"KILL", 9},  {"PIPE", 13},   {"POLL", 29},  {"PROF", 27},   {"PWR", 30},  {"QUIT", 3},
    {"SEGV", 11}, {"STKFLT", 16}, {"STOP", 19},  {"SYS", 31},    {"TERM", 15}, {"TRAP", 5},
    {"TSTP", 20}, {"TTIN", 21},   {"TTOU", 22},  {"UNUSED", 31}, {"URG", 23},  {"USR1", 10},
    {"USR2", 12}, {"VTALRM", 26}, {"WINCH", 28}, {"XCPU", 24},   {"XFSZ", 25},
};

namespace {
// The position is the signal number, so order matters; the empty entry 0 only shifts hangup to 1.
constexpr std::array<std::string_view, 32> kDescriptions = {
    "",
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};
}  // namespace

std::string SignalName(int64_t sig) {
  // The aliases of sigNameMap, which share their number with the usual name.
  static constexpr std::array<std::string_view, 4> kAliases = {"CLD", "IOT", "POLL", "UNUSED"};
  for (const auto& [name, number] : sigNameMap) {
    if (number != sig) continue;
    // Skipping aliases keeps the answer independent of map order: 17 gives CHLD, never CLD.
    if (std::find(kAliases.begin(), kAliases.end(), name) != kAliases.end()) continue;
    return name;
  }
  return std::to_string(sig);
}

std::string SignalDescription(int64_t sig) {
  // The range check must precede the cast, which would turn -1 into a huge index.
  if (sig >= 1 && sig <= 31) return std::string(kDescriptions[static_cast<size_t>(sig)]);
  return "signal " + std::to_string(sig);
}

}  // namespace vantrel
