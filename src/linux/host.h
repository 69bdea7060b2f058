// What the program asks of its host outside files and processes: the standard descriptors,
// whether they are terminals and how wide, the range of signal numbers, its own process
// group and session, and the ends of the process.
//
// Thread-safety: every function may be called from many threads at once.
#pragma once

#include <cstdint>

namespace vantrel {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Fills each standard descriptor that the program was started without with one that takes
// no writes (and gives no reads): "/" opened as a path. Otherwise the first file the run
// opens (the log, the report's new file) would take the number, and what goes to standard
// output would land in it. Writes to a claimed descriptor fail with EBADF, as they would
// had it stayed closed. Called once, first thing, before any other thread exists.
void ClaimStandardDescriptors();

// The column count of the terminal on standard input; 0 when there is none.
int StdinTerminalWidth();

// Whether descriptor `fd` is a terminal.
bool IsTerminal(int fd);

// The column count of the terminal on descriptor `fd`; 0 when it is no terminal or tells
// no size.
int TerminalWidth(int fd);

// The highest signal number this system can send (the last real-time signal).
int HighestSignalNumber();

// The process group and the session the program runs in.
int32_t OwnProcessGroup();
int32_t OwnSession();

// Ends the process at once with `status`: no exit handlers, no static destructors, so that
// worker threads still running meet no destroyed objects.
[[noreturn]] void ExitImmediately(int status);

// Waits until the process ends, for a thread that has nothing left to do while another one
// ends it.
[[noreturn]] void WaitForProcessEnd();

}  // namespace vantrel
