/*
 * Validates, decodes, encodes and measures UTF-8 text, with two constant range tables as its only
 * shared data. Utf8Decode relies on a length from Utf8SequenceLength, because it masks bits
 * without checking them again. TextWidth chains the two and adds up what CodePointWidth returns.
 * IsPrintable and CodePointWidth binary-search their tables, so the ranges in each must be sorted
 * and must not overlap.
 */
#include "common/utf8.h"

#include <algorithm>
#include <iterator>

namespace vantrel {

size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // The bounds test comes first, so a sequence cut short by the end of `s` gives 0 instead of a
  // read past it.
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 match no branch, since they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

uint32_t Utf8Decode(std::string_view s, size_t n) {
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      // E6 97 A5 gives 0x6000 | 0x5C0 | 0x25, which is U+65E5.
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default:
      return 0xFFFD;
  }
}

// Does not check `cp`: the bytes are valid UTF-8 only if it is at most 0x10FFFF and no surrogate.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Both ends are inclusive, as the searches below assume.
struct CodeRange {
  uint32_t first;
  uint32_t last;
};

constexpr CodeRange kNotPrintable[] = {
#include "common/printable_table.inc"
};

struct WidthRange {
  uint32_t first;
  uint32_t last;
  int width;
};

constexpr WidthRange kWidths[] = {
#include "common/width_table.inc"
};

}  // namespace

bool IsPrintable(uint32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  if (cp > 0x10FFFF) return false;
  // The first range that ends at or after `cp`; `cp` is unprintable when that range holds it.
  const CodeRange* r = std::lower_bound(std::begin(kNotPrintable), std::end(kNotPrintable), cp,
                                        [](const CodeRange& c, uint32_t v) { return c.last < v; });
  return r == std::end(kNotPrintable) || cp < r->first;
}

int CodePointWidth(uint32_t cp) {
  if (cp < 0x80) return 1;
  const WidthRange* r =
      std::lower_bound(std::begin(kWidths), std::end(kWidths), cp,
                       [](const WidthRange& w, uint32_t v) { return w.last < v; });
  // The condition covers both misses, past the last range and in a gap between two; either counts
  // 1.
  return r == std::end(kWidths) || cp < r->first ? 1 : r->width;
}

size_t TextWidth(std::string_view s) {
  size_t width = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // the common case: one column a byte
      ++width;
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(s.substr(i));
    // Steps over one byte only, so a valid sequence right after a bad byte is still found.
    if (n == 0) {
      ++width;
      ++i;
      continue;
    }
    width += static_cast<size_t>(CodePointWidth(Utf8Decode(s.substr(i), n)));
    i += n;
  }
  return width;
}

}  // namespace vantrel
