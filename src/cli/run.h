// The run driver: parse the options, answer the version options, set the log up, scan,
// signal, report, clean up, and decide the exit status.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

class System;

// Runs the program once. `argv` includes the program's own name; `env` holds "NAME=value"
// entries. Returns the exit status; never exits the process itself.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        System& system);

}  // namespace vantrel
