#include "report/text_escape.h"

#include <cstdint>

#include "common/utf8.h"

namespace vantrel {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void AppendU4(std::string& out, uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
}

// Calls `ascii(c)` for each ASCII byte, `other(seq)` for each valid multi-byte sequence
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
    other(s.substr(i, n));
    i += n;
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  ForEachChar(
      s,
      [&](unsigned char c) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          case '<':
          case '>':
          case '&': AppendU4(out, c); break;
          default:
            if (c < 0x20) {
              AppendU4(out, c);
            } else {
              out.push_back(static_cast<char>(c));
            }
        }
      },
      [&](std::string_view seq) {
        const uint32_t cp = Utf8Decode(seq, seq.size());
        if (cp == 0x2028 || cp == 0x2029) {
          AppendU4(out, cp);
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
        switch (c) {
          case '"': out += "&#34;"; break;
          case '\'': out += "&#39;"; break;
          case '&': out += "&amp;"; break;
          case '<': out += "&lt;"; break;
          case '>': out += "&gt;"; break;
          case '\t': out += "&#x9;"; break;
          case '\n': out += "&#xA;"; break;
          case '\r': out += "&#xD;"; break;
          default:
            if (c < 0x20) {
              out.append(kReplacement);
            } else {
              out.push_back(static_cast<char>(c));
            }
        }
      },
      [&](std::string_view seq) {
        // Valid UTF-8 holds no surrogates; of the rest only these two are outside XML.
        const uint32_t cp = Utf8Decode(seq, seq.size());
        if (cp == 0xFFFE || cp == 0xFFFF) {
          out.append(kReplacement);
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
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\b': out += "\\b"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\f': out += "\\f"; break;
          case '\r': out += "\\r"; break;
          default:
            if (c < 0x20 || c == 0x7F) {
              AppendU4(out, c);
            } else {
              out.push_back(static_cast<char>(c));
            }
        }
      },
      [&](std::string_view seq) { out.append(seq); },
      // A TOML document must be UTF-8 throughout.
      [&] { out.append(kReplacement); });
  out.push_back('"');
}

}  // namespace vantrel
