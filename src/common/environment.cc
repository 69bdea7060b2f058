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

}  // namespace vantrel
