#include "common/quote.h"

#include <cstdint>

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

}  // namespace

bool UnquoteText(std::string_view s, std::string* out) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  s = s.substr(1, s.size() - 2);
  std::string r;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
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
      continue;
    }
    if (c != '\\') {
      r.push_back(c);
      ++i;
      continue;
    }
    if (++i >= s.size()) return false;
    c = s[i++];
    switch (c) {
      case 'a':
        r.push_back('\a');
        break;
      case 'b':
        r.push_back('\b');
        break;
      case 'f':
        r.push_back('\f');
        break;
      case 'n':
        r.push_back('\n');
        break;
      case 'r':
        r.push_back('\r');
        break;
      case 't':
        r.push_back('\t');
        break;
      case 'v':
        r.push_back('\v');
        break;
      case '\\':
        r.push_back('\\');
        break;
      case '"':
        r.push_back('"');
        break;
      case 'x': {
        if (i + 2 > s.size()) return false;
        int h = HexVal(s[i]), l = HexVal(s[i + 1]);
        if (h < 0 || l < 0) return false;
        r.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        break;
      }
      case 'u':
      case 'U': {
        const size_t n = c == 'u' ? 4 : 8;
        if (i + n > s.size()) return false;
        uint32_t cp = 0;
        for (size_t k = 0; k < n; ++k) {
          int v = HexVal(s[i + k]);
          if (v < 0) return false;
          cp = cp * 16 + static_cast<uint32_t>(v);
        }
        i += n;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        AppendUtf8(r, cp);
        break;
      }
      default: {
        if (c < '0' || c > '7') return false;
        if (i + 2 > s.size()) return false;
        int v = c - '0';
        for (size_t k = 0; k < 2; ++k) {
          char d = s[i + k];
          if (d < '0' || d > '7') return false;
          v = v * 8 + (d - '0');
        }
        if (v > 255) return false;
        r.push_back(static_cast<char>(v));
        i += 2;
      }
    }
  }
  *out = std::move(r);
  return true;
}

}  // namespace vantrel
