#include <cstdint>

#include "scan/scan.h"

namespace vantrel {

bool filterUid(uint32_t ruid, uint32_t euid, const std::optional<ProcUIDs>& procUids) {
  if (!procUids) return true;
  const uint32_t real = procUids->Real.value;
  const uint32_t effective = procUids->Effective.value;
  // The saved and filesystem UIDs grant nothing to the caller here.
  const bool shared = real == ruid || real == euid || effective == ruid || effective == euid;
  return !shared;
}

bool filterRoot(const std::optional<ProcUIDs>& procUids,
                const std::optional<std::string>& user_name) {
  if (!procUids || procUids->Effective.value == 0) return true;
  // An account named root is root whatever its UID.
  return user_name && *user_name == "root";
}

bool filterAge(const std::optional<Duration>& filterMin, const std::optional<Duration>& filterMax,
               const std::optional<std::chrono::system_clock::time_point>& val,
               std::chrono::system_clock::time_point now) {
  if (!filterMin && !filterMax) return false;
  if (!val) return true;
  using std::chrono::nanoseconds;
  const int64_t now_ns = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
  const int64_t start_ns = std::chrono::duration_cast<nanoseconds>(val->time_since_epoch()).count();
  // A creation time far in the past or future must not wrap around into a small age.
  int64_t age;
  if (__builtin_sub_overflow(now_ns, start_ns, &age)) {
    age = start_ns < 0 ? INT64_MAX : INT64_MIN;
  }
  if (filterMin && age >= filterMin->count()) return true;
  if (filterMax && age <= filterMax->count()) return true;
  return false;
}

bool filterRegex(const std::optional<RegexArg>& inclFilter,
                 const std::optional<RegexArg>& negFilter, const std::optional<std::string>& val) {
  if (!inclFilter) return false;
  if (!val) return true;
  if (!inclFilter->Matches(*val)) return true;
  return negFilter && negFilter->Matches(*val);
}

}  // namespace vantrel
