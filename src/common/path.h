// Lexical path cleaning, for the log file candidates and the report file; the canonical form
// that needs the account database and the working directory is linux/canonical_path.h.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// Lexical cleaning of a path: "a/./b/../c//" -> "a/c"; "" -> ".". Symbolic links are not
// resolved and the path need not exist.
std::string CleanPath(std::string_view path);

}  // namespace vantrel
