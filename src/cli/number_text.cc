/*
 * Turns option text into integers through one shared reader, ReadMagnitude, which takes no sign
 * and returns a reason instead of a message. ParseUnsignedInt hands it the text as given;
 * ParseSignedInt strips a sign first and applies its own limit afterwards. Underscores are skipped
 * while the digits add up, and their placement is checked in a second pass.
 */
#include "cli/number_text.h"

#include <limits>
#include <string>

#include "common/quote.h"

namespace vantrel {
namespace {

enum class NumFailure { kNone, kSyntax, kRange };

// Setting bit 0x20 lowers ASCII capitals ('X' 0x58 becomes 'x' 0x78); other characters may change
// too, but none turns into a letter.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// An underscore must stand between two digits, or between a base prefix and a digit.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so 0x_ff passes while 0x__1 fails at its second underscore.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Reads an unsigned magnitude with its base prefix; on success *out holds it.
NumFailure ReadMagnitude(std::string_view s, int bits, uint64_t* out) {
  if (s.empty()) return NumFailure::kSyntax;
  // UnderscoresOk needs the prefix: without it, the _ff of 0x_ff would start with an underscore
  // and fail.
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A bare 0x lands here too and fails on the x; a lone 0 leaves no digits and yields 0.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // Shifting a 64-bit value by 64 is undefined, hence the separate case.
  const uint64_t max =
      bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      return NumFailure::kSyntax;
    }
    if (d >= base) return NumFailure::kSyntax;
    if (n > (max - d) / base) return NumFailure::kRange;
    n = n * base + d;
  }
  if (underscores && !UnderscoresOk(whole)) return NumFailure::kSyntax;
  *out = n;
  return NumFailure::kNone;
}

Error NumberError(std::string_view func, std::string_view text, NumFailure why) {
  std::string t(func);
  t += ": parsing ";
  t += QuoteText(text);
  t += why == NumFailure::kRange ? ": value out of range" : ": invalid syntax";
  return Error(std::move(t));
}

}  // namespace

Result<uint64_t> ParseUnsignedInt(std::string_view text, int bits) {
  uint64_t n = 0;
  NumFailure why = ReadMagnitude(text, bits, &n);
  if (why != NumFailure::kNone) return NumberError("parseUint", text, why);
  return n;
}

Result<int64_t> ParseSignedInt(std::string_view text, int bits) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t n = 0;
  // Read at 64 bits because the negative side reaches one further: at 32 bits, 2147483648 is
  // allowed with a minus and out of range without.
  NumFailure why = ReadMagnitude(s, 64, &n);
  const uint64_t limit = uint64_t{1} << (bits - 1);  // |minimum|
  if (why == NumFailure::kNone && (neg ? n > limit : n >= limit)) why = NumFailure::kRange;
  if (why != NumFailure::kNone) return NumberError("parseInt", text, why);
  // Unsigned subtraction wraps, so the minimum converts without the overflow of negating it as
  // int64_t.
  return neg ? static_cast<int64_t>(uint64_t{0} - n) : static_cast<int64_t>(n);
}

}  // namespace vantrel
