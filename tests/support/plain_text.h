// Test-only: the plain readings of a text that reference checks compare a parser against.
// Written the obvious way on purpose, so that they share no code and no shortcut with the
// parsers under test.
#pragma once

#include <string_view>
#include <vector>

namespace vantrel::testing {

// The pieces of `s` between the separators: n separators give n + 1 pieces, empty ones
// included, so an empty `s` gives one empty piece.
inline std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

// Whether `s` is one or more ASCII decimal digits and nothing else.
inline bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace vantrel::testing
