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

// The white-space-separated fields of `s` (blank, tab, line feed, vertical tab, form feed and
// carriage return separate them), as the process files' number lists are read.
inline std::vector<std::string_view> Fields(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::vector<std::string_view> out;
  for (;;) {
    const size_t start = s.find_first_not_of(kSpace);
    if (start == std::string_view::npos) return out;
    s.remove_prefix(start);
    const size_t end = s.find_first_of(kSpace);
    out.push_back(s.substr(0, end));
    if (end == std::string_view::npos) return out;
    s.remove_prefix(end);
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
