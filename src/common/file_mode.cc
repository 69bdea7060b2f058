#include "common/file_mode.h"

#include <sys/stat.h>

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

mode_t ToSystemMode(FileMode m) {
  mode_t mode = m.value & 0777;
  if (m.value & (uint32_t{1} << 23)) mode |= S_ISUID;
  if (m.value & (uint32_t{1} << 22)) mode |= S_ISGID;
  if (m.value & (uint32_t{1} << 20)) mode |= S_ISVTX;
  return mode;
}

}  // namespace vantrel
