// Integers as the options take them: a base prefix ("0x", "0o", "0b", either case, or a bare
// leading "0" for octal; otherwise decimal), and single underscores between digits or right
// after a prefix, as in 0x_ff or 1_000.
//
// Pure functions. A failure's text reads `parseUint: parsing "<text>": invalid syntax` (or
// "value out of range" when the text is a number that does not fit).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace vantrel {

// No sign is accepted. `bits` is 1 to 64: the value must be below 2^bits.
Result<uint64_t> ParseUnsignedInt(std::string_view text, int bits);

// An optional "+" or "-" before the prefix. `bits` is 1 to 64: the value must lie in
// [-2^(bits-1), 2^(bits-1)).
Result<int64_t> ParseSignedInt(std::string_view text, int bits);

}  // namespace vantrel
