#include <string>
#include <vector>

#include "cli/run.h"
#include "linux/host.h"
#include "linux/system.h"

extern char** environ;

int main(int argc, char** argv) {
  vantrel::ClaimStandardDescriptors();
  std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  vantrel::LinuxSystem system;
  return vantrel::Run(args, env, system);
}
