// The signal tables: names for parsing (`sigNameMap`) and descriptions for messages.
// Both are filled at start and read-only afterwards, so any thread may read them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vantrel {

// Upper-case names without the "SIG" prefix, aliases included (CLD, IOT, POLL, UNUSED).
extern const std::map<std::string, int64_t, std::less<>> sigNameMap;

// "terminated" for 15, ...; "signal N" for any number outside 1..31.
std::string SignalDescription(int64_t sig);

// The name of `sig` in `sigNameMap`, without "SIG" ("TERM" for 15); of two names for one
// number the usual one (ABRT, CHLD, IO, SYS, not IOT, CLD, POLL, UNUSED). The decimal number
// for a signal without a name (0, the real-time signals).
std::string SignalName(int64_t sig);

// A signal number as a message argument: %v prints its description, %d and %#v its number.
struct SignalNum {
  int64_t value;
};

}  // namespace vantrel
