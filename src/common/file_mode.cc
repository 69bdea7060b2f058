/*
 * Walks the mode from its high bits down, so index 0 tests bit 31 for 'd' and index 8 tests bit 23
 * for 'u'.
 */
#include "common/file_mode.h"

namespace vantrel {

std::string FileModeString(FileMode m) {
  static constexpr char kTypeLetters[] = "dalTLDpSugct?";
  std::string out;
  for (int i = 0; i < 13; ++i) {
    if (m.value & (uint32_t{1} << (31 - i))) out.push_back(kTypeLetters[i]);
  }
  if (out.empty()) out.push_back('-');
  static constexpr char kPerm[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    out.push_back((m.value & (uint32_t{1} << (8 - i))) ? kPerm[i] : '-');
  }
  return out;
}

}  // namespace vantrel
