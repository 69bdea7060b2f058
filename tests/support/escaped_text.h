// Test-only: the escaped form of a text as a value, for comparing what the program wrote
// with what it should have written.
#pragma once

#include <string>
#include <string_view>

#include "common/quote.h"

namespace vantrel::testing {

inline std::string EscapedText(std::string_view s) {
  std::string out;
  AppendEscapedText(out, s);
  return out;
}

}  // namespace vantrel::testing
