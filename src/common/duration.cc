/*
 * Formats nanosecond counts as short text and parses such text back, working on unsigned
 * magnitudes up to 2^63 with the sign kept apart, so that INT64_MIN fits. Formatting fills a
 * buffer from its end towards its start, because division yields the lowest digit first. Parsing
 * consumes the view term by term, scales each term to nanoseconds and adds it to a running total.
 * The view as given is kept beside it, for the errors to quote.
 */
#include "common/duration.h"

#include <cstdint>
#include <limits>

#include "common/quote.h"

namespace vantrel {
namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |INT64_MIN|

// Writes v / 10^prec into buf ending at `end`, with the fraction's trailing zeros and a
// bare point left out. Returns the new start.
char* FormatFrac(char* end, uint64_t& v, int prec) {
  char* w = end;
  // Turns true at the first nonzero digit from the right and stays so, which drops trailing zeros
  // only. v is left holding the integer part: 1500 with prec 3 writes .5 and leaves 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) *--w = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--w = '.';
  return w;
}

char* FormatInt(char* end, uint64_t v) {
  char* w = end;
  if (v == 0) {
    *--w = '0';
    return w;
  }
  while (v > 0) {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string DurationString(Duration d) {
  const int64_t n = d.count();
  if (n == 0) return "0s";
  const bool neg = n < 0;
  // Negating after the cast to unsigned avoids the signed overflow that -n would be for INT64_MIN.
  uint64_t u = neg ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);

  char buf[40];
  char* const end = buf + sizeof buf;
  char* w = end;
  if (u < 1'000'000'000) {
    int prec;
    const char* unit;
    if (u < 1'000) {
      prec = 0;
      unit = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      unit = "\xC2\xB5s";  // µs, with the micro sign U+00B5
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string_view us(unit);
    w -= us.size();
    us.copy(w, us.size());
    w = FormatFrac(w, u, prec);
    w = FormatInt(w, u);
  } else {
    *--w = 's';
    // Leaves whole seconds in u, which the steps below divide down: 5400 seconds write 0, then
    // 30m, then 1h, read as 1h30m0s.
    w = FormatFrac(w, u, 9);
    w = FormatInt(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = FormatInt(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = FormatInt(w, u);
      }
    }
  }
  if (neg) *--w = '-';
  return std::string(w, end);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The errors say what a duration looks like, so that 10min, 1d or a bare 10 can be put
// right without the manual.
constexpr std::string_view kUnits =
    ": the units are ns, us, ms, s, m and h, as in 90s, 1.5h or 2h45m";

Error InvalidDuration(std::string_view orig) {
  return Error("invalid duration " + QuoteText(orig) +
               ": write a number and a unit, as in 90s, 1.5h or 2h45m");
}

Error MissingUnit(std::string_view orig) {
  return Error("missing unit in duration " + QuoteText(orig) + std::string(kUnits));
}

Error UnknownUnit(std::string_view orig, std::string_view unit) {
  std::string t = "unknown unit " + QuoteText(unit) + " in duration " + QuoteText(orig);
  t.append(kUnits);
  if (unit == "d") t.append(" (a day is 24h)");
  return Error(std::move(t));
}

Error OutOfRange(std::string_view orig) {
  return Error("duration " + QuoteText(orig) +
               " is out of range: a duration reaches about 2562047h (292 years) either way");
}

// Nanoseconds per unit, or 0 for an unknown one, which the caller must reject before dividing by
// it. The micro sign U+00B5 and the Greek mu U+03BC both mean microseconds.
uint64_t UnitOf(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1'000;
  if (u == "ms") return 1'000'000;
  if (u == "s") return 1'000'000'000;
  if (u == "m") return 60'000'000'000;
  if (u == "h") return 3'600'000'000'000;
  return 0;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested once the sign is gone, so -0 and +0 pass too.
  if (s == "0") return Duration(0);
  if (s.empty()) return InvalidDuration(orig);

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return InvalidDuration(orig);
    // Integer part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Checked before multiplying, so that v * 10 plus a digit cannot wrap 64 bits.
      if (v > kMaxMagnitude / 10) return OutOfRange(orig);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMaxMagnitude) return OutOfRange(orig);
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what fits are dropped.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        // Further digits are still consumed, but f and scale stop together, so their ratio holds.
        if (overflow) continue;
        if (f > (kMaxMagnitude - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kMaxMagnitude) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return InvalidDuration(orig);
    // Unit: everything up to the next number.
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !IsDigit(s[k])) ++k;
    if (k == 0) return MissingUnit(orig);
    const uint64_t unit = UnitOf(s.substr(0, k));
    if (unit == 0) return UnknownUnit(orig, s.substr(0, k));
    s.remove_prefix(k);
    if (v > kMaxMagnitude / unit) return OutOfRange(orig);
    v *= unit;
    if (f > 0) {
      // For 1.5h, f is 5 and scale 10, so 5 * 360000000000 adds half an hour; the cast cuts what
      // is below a nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return OutOfRange(orig);
    }
    total += v;
    if (total > kMaxMagnitude) return OutOfRange(orig);
  }
  // Negative values return before the tighter limit below, since -2^63 fits int64_t and +2^63 does
  // not.
  if (neg) return Duration(static_cast<int64_t>(uint64_t{0} - total));
  if (total > kMaxMagnitude - 1) return OutOfRange(orig);
  return Duration(static_cast<int64_t>(total));
}

}  // namespace vantrel
