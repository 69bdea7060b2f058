#include "args/sig_arg.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "common/quote.h"

namespace vantrel {
namespace {

// A strictly decimal reading: optional sign, then digits only. Its error is the one the
// option reports when the text is no name either, so it is named for what it reads.
MaybeError ParseDecimal(std::string_view text, int64_t* out) {
  auto fail = [&](std::string_view why) {
    return Error("signal number: parsing " + QuoteText(text) + ": " + std::string(why));
  };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return fail("invalid syntax");
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return fail("invalid syntax");
    if (!overflow) {
      if (v > (std::numeric_limits<uint64_t>::max() - 9) / 10) overflow = true;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || v > limit) return fail("value out of range");
  *out = neg ? static_cast<int64_t>(uint64_t{0} - v) : static_cast<int64_t>(v);
  return std::nullopt;
}

// Simple upper-case mapping. Non-ASCII characters are kept, except the two whose upper
// case is an ASCII letter (dotless i and long s), so that no spelling of a name is missed.
std::string UpperCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c == '\xC4' && i + 1 < s.size() && s[i + 1] == '\xB1') {  // U+0131
      out.push_back('I');
      ++i;
    } else if (c == '\xC5' && i + 1 < s.size() && s[i + 1] == '\xBF') {  // U+017F
      out.push_back('S');
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

MaybeError SigArg::UnmarshalFlag(std::string_view text) {
  int64_t n;
  MaybeError err = ParseDecimal(text, &n);
  if (!err) {
    value = n;
    return std::nullopt;
  }
  std::string name = UpperCase(text);
  if (name.size() >= 3 && name.compare(0, 3, "SIG") == 0) name.erase(0, 3);
  auto it = sigNameMap.find(name);
  if (it != sigNameMap.end()) {
    value = it->second;
    return std::nullopt;
  }
  return err;
}

std::string MarshalFlag(const std::optional<SigArg>& sig) {
  if (!sig) return "";
  return SignalDescription(sig->ToNative());
}

}  // namespace vantrel
