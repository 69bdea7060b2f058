// SigArg: the value of the signal option, a signal number parsed from a decimal number or
// a signal name ("TERM", "sigterm", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/signals.h"

namespace vantrel {

struct SigArg {
  int64_t value = 0;

  // Parses a signed decimal number (any value) or a name from `sigNameMap`, with or without
  // a "SIG" prefix, in any case. On failure `value` is unchanged and the error describes the
  // failed decimal conversion of `text`.
  MaybeError UnmarshalFlag(std::string_view text);

  // The system's signal number, unchanged.
  int64_t ToNative() const { return value; }
  SignalNum Num() const { return SignalNum{value}; }
};

// The description of the value ("terminated" for 15); the empty text when absent.
std::string MarshalFlag(const std::optional<SigArg>& sig);

}  // namespace vantrel
