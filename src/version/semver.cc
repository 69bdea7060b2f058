#include "version/semver.h"

namespace vantrel {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The pieces of a valid version; `shorthand` is what completes vMAJOR or vMAJOR.MINOR.
struct Parsed {
  std::string_view major, minor, patch, pre;
  std::string_view shorthand;
};

// Consumes a number without a leading zero from the front of `v`.
bool TakeNumber(std::string_view& v, std::string_view& out) {
  size_t n = 0;
  while (n < v.size() && IsDigit(v[n])) ++n;
  if (n == 0 || (n > 1 && v[0] == '0')) return false;
  out = v.substr(0, n);
  v.remove_prefix(n);
  return true;
}

// Consumes `sep` and dot-separated identifiers from the front of `v`, up to the first
// character that cannot continue them.
bool TakeIdents(std::string_view& v, char sep, bool numeric_rule, std::string_view& out) {
  if (v.empty() || v[0] != sep) return false;
  size_t i = 1;
  size_t start = 1;
  for (;;) {
    while (i < v.size() && IsIdentChar(v[i])) ++i;
    std::string_view ident = v.substr(start, i - start);
    if (ident.empty()) return false;
    if (numeric_rule && ident.size() > 1 && ident[0] == '0') {
      bool all_digits = true;
      for (char c : ident) all_digits = all_digits && IsDigit(c);
      if (all_digits) return false;
    }
    if (i < v.size() && v[i] == '.') {
      start = ++i;
      continue;
    }
    break;
  }
  out = v.substr(0, i);
  v.remove_prefix(i);
  return true;
}

std::optional<Parsed> Parse(std::string_view v) {
  Parsed p;
  if (v.empty() || v[0] != 'v') return std::nullopt;
  v.remove_prefix(1);
  if (!TakeNumber(v, p.major)) return std::nullopt;
  if (v.empty()) {
    p.minor = p.patch = "0";
    p.shorthand = ".0.0";
    return p;
  }
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  if (!TakeNumber(v, p.minor)) return std::nullopt;
  if (v.empty()) {
    p.patch = "0";
    p.shorthand = ".0";
    return p;
  }
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  if (!TakeNumber(v, p.patch)) return std::nullopt;
  if (!v.empty() && v[0] == '-' && !TakeIdents(v, '-', true, p.pre)) return std::nullopt;
  std::string_view build;
  if (!v.empty() && v[0] == '+' && !TakeIdents(v, '+', false, build)) return std::nullopt;
  if (!v.empty()) return std::nullopt;
  return p;
}

}  // namespace

bool SemverIsValid(std::string_view v) { return Parse(v).has_value(); }

std::string SemverCanonical(std::string_view v) {
  auto p = Parse(v);
  if (!p) return "";
  std::string out = "v";
  out.append(p->major).append(".").append(p->minor).append(".").append(p->patch);
  out.append(p->pre);
  return out;
}

std::optional<std::string_view> MatchPatchReIsolated(std::string_view piece) {
  size_t n = 0;
  while (n < piece.size() && IsDigit(piece[n])) ++n;
  if (n == 0) return std::nullopt;
  if (n < piece.size()) {
    if (piece[n] != '-' && piece[n] != '+') return std::nullopt;
    // The optional tail is "any character but a line feed" up to the end.
    if (piece.find('\n', n + 1) != std::string_view::npos) return std::nullopt;
  }
  return piece.substr(0, n);
}

}  // namespace vantrel
