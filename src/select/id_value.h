// User and group IDs as selectors take them: a number, or the name of an account or group.
//
// Pure function; the name lookup is the caller's (the account database, or a fake).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace vantrel {

enum class IdKind { kUser, kGroup };

// The ID of a name, or nothing when no account (group) has that name.
using IdNameLookup = std::function<std::optional<uint32_t>(std::string_view)>;

// Decimal digits are the number itself, 0 to 4294967294, whether or not an account has it
// (4294967295 is the "no ID" value of the system calls, which no process holds). Any other
// text is a name, looked up exactly as given. Empty text, a number out of range or a name
// without an account fails, with a text that says what is expected.
Result<uint32_t> ParseIdValue(std::string_view text, IdKind kind, const IdNameLookup& lookup_name);

}  // namespace vantrel
