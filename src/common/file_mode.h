// File modes as the program's options give them, and their permission notation.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// A mode value in the option's bit layout: permissions in bits 8..0, and type and
// special bits in bits 31..19 (bit 23 set-user-ID, bit 22 set-group-ID, bit 20 sticky).
struct FileMode {
  uint32_t value;
};

// "-rw-r-----" for octal 640: a letter of "dalTLDpSugct?" for each of bits 31..19 that is
// set (or one "-" when none is), then rwx for bits 8..0.
std::string FileModeString(FileMode m);

}  // namespace vantrel
