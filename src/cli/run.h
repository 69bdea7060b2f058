// The run driver: parse the options, answer the version options, set the log up, scan,
// signal, report, clean up, and decide the exit status.
//
// Status 0: the run completed, or help or a version text was printed. Status 2: a fatal
// error, after one dated line on standard error and the clean-up registered so far (the
// report file closed, then the logger shut down); or, once every stage has run, lines of
// --list, --count or --echo that standard output did not take (a full device, a reader that
// went away or stopped reading), told in one dated line. Status 3: processes remain after the
// follow-up. Status 1: with --require-match, the selection held no process other than the
// program itself and its ancestors (which no run signals). 2 wins over 3, 3 over 1. The driver
// never exits the process itself; only a log destination that can no longer deliver does (see
// log/run_logger.h).
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class AccountDb;
class ProcHost;
class System;

// One of the standard streams as the display options see it.
struct TerminalState {
  bool is_terminal = false;
  int width = 0;  // its columns; 0 when it tells none
};

// What a run talks to. Unset members are the real ones.
struct RunContext {
  System* system = nullptr;
  ProcHost* source = nullptr;  // default: the process file system (HOST_PROC or /proc)
  const AccountDb* accounts = nullptr;
  std::ostream* out = nullptr;  // default: std::cout
  std::ostream* err = nullptr;  // default: std::cerr
  int terminal_width = -1;      // default: the terminal on standard input, if any
  // Whether standard output and standard error are terminals, and how wide. Default: asked of
  // the program's own descriptors for the real streams; a stream given above is no terminal.
  std::optional<TerminalState> out_terminal;
  std::optional<TerminalState> err_terminal;
  // The descriptor the lines of --list, --count and --echo are written to, instead of
  // `out`. Default: standard output's own when `out` is unset.
  std::optional<int> out_fd;
  // How long a reader of those lines, or a pipe, terminal or device named by --out, may take
  // nothing before the run fails (see output/standard_output.h, linux/replaced_file.h).
  // Default: a minute.
  std::optional<std::chrono::milliseconds> stall_limit;
};

struct Args;

// The status of a run that met no fatal error (a fatal error ends a run with 2 at once):
// 3 when processes remain after the follow-up; otherwise, with args.RequireMatch, 1 unless
// the selection held a process other than the program itself and its ancestors; otherwise 0.
int FinishedStatus(const Args& args, bool processes_remain, bool selected_others);

// Runs the program once. `argv` includes the program's own name; `env` holds "NAME=value"
// entries. Returns the exit status.
int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, System& system);
int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const RunContext& ctx);

}  // namespace vantrel
