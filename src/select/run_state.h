// Run states: the set of state letters a state selector accepts, from the letters the
// kernel writes in the third field of a process's stat file.
//
// Letters: R running, S sleeping, D disk sleep, Z zombie, T stopped, t tracing stop,
// W paging or waking, X and x dead, K wakekill, P parked, I idle. Case matters (T and t
// differ, as do X and x).
//
// Plain values; any number of threads may read one at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantrel {

class RunStates {
 public:
  // Whether `letter` is in the set; false for any letter that is no state.
  bool Contains(char letter) const;
  // The letters of the set in the order "RSDZTtWXxKPI", each once.
  std::string Letters() const;

 private:
  friend Result<RunStates> ParseRunStates(std::string_view text);
  uint32_t bits_ = 0;
};

// One or more state letters, repeats allowed ("DZ", "SS"). Empty text, or any other
// character (a blank or a comma included), fails with a text that lists the letters.
Result<RunStates> ParseRunStates(std::string_view text);

}  // namespace vantrel
