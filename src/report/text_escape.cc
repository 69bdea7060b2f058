#include "report/text_escape.h"

#include <cstdint>
#include <span>

#include "common/utf8.h"

namespace vantrel {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct Escape {
  char c;
  std::string_view text;
};

constexpr Escape kJsonEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
    {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"},
};
constexpr Escape kXmlEscapes[] = {
    {'"', "&#34;"}, {'\'', "&#39;"}, {'&', "&amp;"},  {'<', "&lt;"},
    {'>', "&gt;"},  {'\t', "&#x9;"}, {'\n', "&#xA;"}, {'\r', "&#xD;"},
};
constexpr Escape kTomlEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\t', "\\t"},
    {'\n', "\\n"}, {'\f', "\\f"},  {'\r', "\\r"},
};

// The escape of `c` in `table`, or nothing.
std::string_view Find(std::span<const Escape> table, unsigned char c) {
  for (const Escape& e : table) {
    if (static_cast<unsigned char>(e.c) == c) return e.text;
  }
  return {};
}

void AppendU4(std::string& out, uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
}

// A character's JSON escape: \uXXXX, and beyond the basic plane the UTF-16 surrogate pair,
// each half an escape of its own.
void AppendJsonEscape(std::string& out, uint32_t cp) {
  if (cp <= 0xFFFF) return AppendU4(out, cp);
  const uint32_t v = cp - 0x10000;
  AppendU4(out, 0xD800 + (v >> 10));
  AppendU4(out, 0xDC00 + (v & 0x3FF));
}

// TOML's escapes: \uXXXX in the basic plane, \UXXXXXXXX beyond it.
void AppendTomlEscape(std::string& out, uint32_t cp) {
  if (cp <= 0xFFFF) return AppendU4(out, cp);
  out += "\\U";
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
}

// Calls `ascii(c)` for each ASCII byte, `other(seq, cp)` for each valid multi-byte sequence
// and `invalid()` for each byte that is not part of valid UTF-8.
template <class Ascii, class Other, class Invalid>
void ForEachChar(std::string_view s, Ascii ascii, Other other, Invalid invalid) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ascii(c);
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0) {
      invalid();
      ++i;
      continue;
    }
    other(s.substr(i, n), Utf8Decode(s.substr(i), n));
    i += n;
  }
}

// A character the log would not print as itself (common/utf8.h): a control, which a terminal
// takes as a command (U+009B starts a control sequence, like ESC [), or an invisible or
// bidirectional format character, which makes a text show other than it reads (U+202E turns
// what follows around). A report shown on a terminal must carry none of them raw.
bool Unprintable(uint32_t cp) { return !IsPrintable(cp); }

void AppendXmlCharRef(std::string& out, uint32_t cp) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  out += "&#x";
  int shift = 28;
  while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(kUpperHex[(cp >> shift) & 0xF]);
  out.push_back(';');
}

// Whether `c` stands for itself inside a JSON string as we write it.
bool IsPlainJson(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  // Most texts are plain ASCII throughout; copy the plain run in one piece and hand only
  // the rest to the character-by-character path.
  size_t plain = 0;
  while (plain < s.size() && IsPlainJson(static_cast<unsigned char>(s[plain]))) ++plain;
  out.append(s.substr(0, plain));
  s.remove_prefix(plain);
  ForEachChar(
      s,
      [&](unsigned char c) {
        if (std::string_view e = Find(kJsonEscapes, c); !e.empty()) {
          out.append(e);
        } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&') {
          AppendU4(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
      },
      [&](std::string_view seq, uint32_t cp) {
        if (cp == 0x2028 || cp == 0x2029 || Unprintable(cp)) {
          AppendJsonEscape(out, cp);
        } else {
          out.append(seq);
        }
      },
      [&] { out += "\\ufffd"; });
  out.push_back('"');
}

void AppendXmlEscaped(std::string& out, std::string_view s) {
  ForEachChar(
      s,
      [&](unsigned char c) {
        if (std::string_view e = Find(kXmlEscapes, c); !e.empty()) {
          out.append(e);
        } else if (c < 0x20) {
          out.append(kReplacement);
        } else if (c == 0x7F) {
          AppendXmlCharRef(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
      },
      [&](std::string_view seq, uint32_t cp) {
        // Valid UTF-8 holds no surrogates; of the rest only these two are outside XML.
        if (cp == 0xFFFE || cp == 0xFFFF) {
          out.append(kReplacement);
        } else if (Unprintable(cp)) {
          AppendXmlCharRef(out, cp);
        } else {
          out.append(seq);
        }
      },
      [&] { out.append(kReplacement); });
}

void AppendTomlString(std::string& out, std::string_view s) {
  out.push_back('"');
  ForEachChar(
      s,
      [&](unsigned char c) {
        if (std::string_view e = Find(kTomlEscapes, c); !e.empty()) {
          out.append(e);
        } else if (c < 0x20 || c == 0x7F) {
          AppendU4(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
      },
      [&](std::string_view seq, uint32_t cp) {
        if (Unprintable(cp)) {
          AppendTomlEscape(out, cp);
        } else {
          out.append(seq);
        }
      },
      // A TOML document must be UTF-8 throughout.
      [&] { out.append(kReplacement); });
  out.push_back('"');
}

}  // namespace vantrel
