// Runs the whole program in this process, as the reliability and namespace tests drive it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "linux/system.h"

namespace vantrel::reliability {

struct RunOutput {
  int status = -1;
  std::string out, err;
};

// `options` are the words after the program's name; `source`, when given, stands in for the
// process file system.
inline RunOutput RunProgram(std::vector<std::string> options,
                            const std::vector<std::string>& env = {"HOME=/root",
                                                                   "PATH=/usr/bin:/bin"},
                            ProcHost* source = nullptr) {
  options.insert(options.begin(), "vantrel");
  LinuxSystem system;
  std::ostringstream out, err;
  RunContext ctx;
  ctx.system = &system;
  ctx.out = &out;
  ctx.err = &err;
  ctx.terminal_width = 0;
  ctx.source = source;
  RunOutput r;
  r.status = Run(options, env, ctx);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace vantrel::reliability
