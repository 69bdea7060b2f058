// Path canonicalisation, for the log file candidates and the report file.
//
// An empty path is an error ("empty path"). A leading "~" up to the first "/" names a user:
// "~" alone the caller's own account (AccountDb::Self), "~name" the account of that name;
// an unknown user is an error. The home directory replaces it. A relative path is then
// joined to the working directory, and the result is cleaned lexically (common/path.h).
// Symbolic links are not resolved and the path need not exist.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "linux/accounts.h"

namespace vantrel {

// `cwd` is the working directory to join relative paths to; empty means the process's own.
Result<std::string> CanonicalizePath(std::string_view path, const AccountDb& accounts,
                                     std::string_view cwd = {});

}  // namespace vantrel
