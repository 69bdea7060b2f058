#include <string>
#include <vector>

#include "cli/run.h"
#include "linux/host.h"
#include "linux/system.h"
#include "procps/front.h"

extern char** environ;

int main(int argc, char** argv) {
  vantrel::ClaimStandardDescriptors();
  std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  vantrel::LinuxSystem system;
  // Started through a link named pgrep, pkill or pidwait, the program is that tool.
  if (!args.empty()) {
    if (std::optional<vantrel::ProcpsTool> tool = vantrel::ProcpsToolOf(args[0])) {
      vantrel::RunContext ctx;
      ctx.system = &system;
      return vantrel::RunProcps(*tool, args, env, ctx);
    }
  }
  return vantrel::Run(args, env, system);
}
