// Runs the whole program in this process, as the reliability tests drive it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/system.h"

namespace vantrel::reliability {

struct RunOutput {
  int status = -1;
  std::string out, err;
};

// `options` are the words after the program's name.
inline RunOutput RunProgram(std::vector<std::string> options) {
  options.insert(options.begin(), "vantrel");
  LinuxSystem system;
  std::ostringstream out, err;
  RunContext ctx;
  ctx.system = &system;
  ctx.out = &out;
  ctx.err = &err;
  ctx.terminal_width = 0;
  RunOutput r;
  r.status = run(options, {"HOME=/root", "PATH=/usr/bin:/bin"}, ctx);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace vantrel::reliability
