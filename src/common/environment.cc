/*
 * Looks names up in a caller's list of entries and reads sudo's UID from it by strict decimal
 * parsing, with no sign, blank or prefix accepted.
 */
#include "common/environment.h"

namespace vantrel {

bool LookupEnv(const std::vector<std::string>& env, std::string_view name, std::string* value) {
  for (const std::string& entry : env) {
    if (entry.size() > name.size() && entry[name.size()] == '=' &&
        std::string_view(entry).substr(0, name.size()) == name) {
      *value = entry.substr(name.size() + 1);
      return true;
    }
  }
  return false;
}

std::optional<uint32_t> SudoUid(const std::vector<std::string>& env) {
  std::string text;
  if (!LookupEnv(env, "SUDO_UID", &text)) return std::nullopt;
  // Ten digits hold the largest UID and keep the sum below far from wrapping 64 bits.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t uid = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uid = uid * 10 + static_cast<uint64_t>(c - '0');
  }
  if (uid >= UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(uid);
}

}  // namespace vantrel
