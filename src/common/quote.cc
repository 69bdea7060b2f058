#include "common/quote.h"

#include <cstdint>
#include <optional>

#include "common/utf8.h"

namespace vantrel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, std::string_view lead, uint32_t v, int digits) {
  out += lead;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 15]);
}

// The escape of an ASCII character that is not printable.
void AppendAsciiEscape(std::string& out, unsigned char c) {
  static constexpr std::string_view kControls = "\a\b\f\n\r\t\v";
  static constexpr std::string_view kLetters = "abfnrtv";
  if (const size_t k = kControls.find(static_cast<char>(c)); k != std::string_view::npos) {
    out.push_back('\\');
    out.push_back(kLetters[k]);
  } else {
    AppendHex(out, "\\x", c, 2);
  }
}

// Appends `s` escaped; with `quoted` also a quote and a backslash get a backslash.
void AppendEscaped(std::string& out, std::string_view s, bool quoted) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) {
        AppendAsciiEscape(out, c);
      } else {
        if (quoted && (c == '"' || c == '\\')) out.push_back('\\');
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0) {
      AppendHex(out, "\\x", c, 2);
      ++i;
      continue;
    }
    const uint32_t cp = Utf8Decode(s.substr(i), n);
    if (IsPrintable(cp)) {
      out.append(s.substr(i, n));
    } else if (cp <= 0xFFFF) {
      AppendHex(out, "\\u", cp, 4);
    } else {
      AppendHex(out, "\\U", cp, 8);
    }
    i += n;
  }
}

// Whether `s` holds nothing that AppendEscaped without quotes would change.
bool AllPrintable(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0 || !IsPrintable(Utf8Decode(s.substr(i), n))) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  AppendEscaped(out, s, true);
  out.push_back('"');
  return out;
}

void AppendEscapedText(std::string& out, std::string_view s) {
  // Nearly every text is printable throughout; copy it in one piece.
  if (AllPrintable(s)) {
    out.append(s);
  } else {
    AppendEscaped(out, s, false);
  }
}

namespace {

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The `n` hexadecimal digits at `*at`, which are then passed; nothing when there are fewer.
std::optional<uint32_t> HexDigits(std::string_view s, size_t* at, size_t n) {
  if (*at + n > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t k = 0; k < n; ++k) {
    const int d = HexVal(s[*at + k]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *at += n;
  return v;
}

// The rest of an octal escape whose first digit is `first`: two more digits, at most \377.
bool ReadOctal(char first, std::string_view s, size_t* at, std::string& r) {
  if (first < '0' || first > '7' || *at + 2 > s.size()) return false;
  int v = first - '0';
  for (size_t k = 0; k < 2; ++k) {
    const char d = s[*at + k];
    if (d < '0' || d > '7') return false;
    v = v * 8 + (d - '0');
  }
  if (v > 255) return false;
  r.push_back(static_cast<char>(v));
  *at += 2;
  return true;
}

// The escape that follows a backslash, at `*at`: appends what it stands for and passes it;
// false when it is none.
bool ReadEscape(std::string_view s, size_t* at, std::string& r) {
  static constexpr std::string_view kLetters = "abfnrtv\\\"";
  static constexpr std::string_view kChars = "\a\b\f\n\r\t\v\\\"";
  if (*at >= s.size()) return false;
  const char c = s[(*at)++];
  if (const size_t k = kLetters.find(c); k != std::string_view::npos) {
    r.push_back(kChars[k]);
    return true;
  }
  if (c == 'x') {
    const std::optional<uint32_t> byte = HexDigits(s, at, 2);
    if (byte) r.push_back(static_cast<char>(*byte));
    return byte.has_value();
  }
  if (c == 'u' || c == 'U') {
    const std::optional<uint32_t> cp = HexDigits(s, at, c == 'u' ? 4 : 8);
    if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return false;
    AppendUtf8(r, *cp);
    return true;
  }
  return ReadOctal(c, s, at, r);
}

}  // namespace

bool UnquoteText(std::string_view s, std::string* out) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  s = s.substr(1, s.size() - 2);
  std::string r;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"' || c == '\n') return false;
    if (static_cast<unsigned char>(c) >= 0x80) {
      // A byte that starts no valid UTF-8 sequence reads as the replacement character.
      const size_t n = Utf8SequenceLength(s.substr(i));
      if (n == 0) {
        AppendUtf8(r, 0xFFFD);
        ++i;
      } else {
        r.append(s.substr(i, n));
        i += n;
      }
    } else if (c == '\\') {
      ++i;
      if (!ReadEscape(s, &i, r)) return false;
    } else {
      r.push_back(c);
      ++i;
    }
  }
  *out = std::move(r);
  return true;
}

}  // namespace vantrel
