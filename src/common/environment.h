// The program's environment, as the run driver receives it: "NAME=value" entries.
//
// The one rule for reading it: the first entry of a name counts, and a variable that is set
// but empty is present (callers decide what an empty value means). Nothing here reads the
// process's own environment; the caller passes the entries in, so any run can be replayed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The value of the first entry of `name` in `env`, in `*value`; false when there is none.
bool LookupEnv(const std::vector<std::string>& env, std::string_view name, std::string* value);

}  // namespace vantrel
