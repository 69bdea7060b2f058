// The program's environment, as the run driver receives it: "NAME=value" entries.
//
// The one rule for reading it: the first entry of a name counts, and a variable that is set
// but empty is present (callers decide what an empty value means). Nothing here reads the
// process's own environment; the caller passes the entries in, so any run can be replayed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The value of the first entry of `name` in `env`, in `*value`; false when there is none.
bool LookupEnv(const std::vector<std::string>& env, std::string_view name, std::string* value);

// The UID of the user who started the program through sudo: SUDO_UID, as sudo sets it in
// the environment it gives root's command. Nothing when it is missing or is not a plain
// decimal UID (4294967295, which the kernel reads as "none", included). Only root's own
// environment can set it for a run as root; a run of anyone else must not rely on it.
std::optional<uint32_t> SudoUid(const std::vector<std::string>& env);

}  // namespace vantrel
