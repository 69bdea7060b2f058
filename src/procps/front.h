// pgrep, pkill and pidwait over the program's own engine: the command line of the classic
// tools (procps/command.h) turned into the scan's settings, the scan through the bounded
// pool, pkill's delivery through the handle of the very process that was scanned, -A
// through the same walk of the program's ancestors, and pidwait's wait on the same handles;
// the tools' outputs and exit statuses written here.
//
// Status 0: something matched (for pkill: was signalled; for pidwait: was waited for).
// 1: nothing did. 2: a syntax error in the command line. 3: a fatal error (the process table
// could not be read). A process whose record cannot be built is told of on standard error
// and passed over, as the classic tools pass over a process they cannot read.
//
// Where the two differ on purpose (the front end never signals the program's ancestors, a
// name or command line is never written with its control characters, a PID file is read
// by the program's rules of trust), the front end's manual page lists it.
#pragma once

#include <string>
#include <vector>

#include "cli/run.h"
#include "procps/command.h"

namespace vantrel {

// Runs `tool` once on `argv` (argv[0] included).
int RunProcps(ProcpsTool tool, const std::vector<std::string>& argv,
              const std::vector<std::string>& env, const RunContext& ctx);

}  // namespace vantrel
