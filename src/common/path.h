// Path canonicalisation, for the log file candidates and the report file.
//
// An empty path is an error ("empty path"). A leading "~" up to the first "/" names a user:
// "~" alone the caller's own account (AccountDb::Self), "~name" the account of that name;
// an unknown user is an error. The home directory replaces it. A relative path is then
// joined to the working directory, and the result is cleaned lexically (no "." or ".."
// components, no repeated or trailing slashes). Symbolic links are not resolved and the path
// need not exist.
#pragma once

#include <string>
#include <string_view>

#include "common/accounts.h"
#include "common/result.h"

namespace vantrel {

// Lexical cleaning of a path: "a/./b/../c//" -> "a/c"; "" -> ".".
std::string CleanPath(std::string_view path);

// `cwd` is the working directory to join relative paths to; empty means the process's own.
Result<std::string> CanonicalizePath(std::string_view path, const AccountDb& accounts,
                                     std::string_view cwd = {});

}  // namespace vantrel
