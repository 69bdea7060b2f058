#include "report/yaml_scalar.h"

#include <re2/re2.h>
#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "common/utf8.h"

namespace vantrel {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The quoting rule's words: the booleans of YAML 1.1.
bool IsBoolWord(std::string_view s) {
  static constexpr std::array<std::string_view, 22> kWords = {
      "true", "True", "TRUE", "false", "False", "FALSE", "y",  "Y",  "yes", "Yes", "YES",
      "n",    "N",    "no",   "No",    "NO",    "on",    "On", "ON", "off", "Off", "OFF"};
  return std::find(kWords.begin(), kWords.end(), s) != kWords.end();
}

// The quoting rule's test for texts that read as a number: each character must be one
// that can stand where it is in a number of some base.
bool ReadsAsNumber(std::string_view s) {
  if (s.empty() || s == "-" || s == "+" || s == "." || s == "_" || s[0] == '_') return false;
  const bool hex =
      (s.size() >= 3 && s.substr(0, 2) == "0x") || (s.size() >= 4 && s.substr(0, 3) == "-0x");
  bool dot = false;
  size_t exponent_at = std::string_view::npos;  // position of the exponent letter
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c) || c == '_') continue;
    if (c == '+' || c == '-') {
      if (i == 0 || (exponent_at != std::string_view::npos && exponent_at == i - 1)) continue;
      return false;
    }
    if (c == '.') {
      if (dot) return false;
      dot = true;
      continue;
    }
    if ((c == 'e' || c == 'E') && dot) {
      exponent_at = i;
      continue;
    }
    if ((c == 'x' || c == 'o' || c == 'b') && (i == 1 || (i == 2 && s[0] == '-'))) continue;
    if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) continue;
    return false;
  }
  return true;
}

// The quoting rule of the report's YAML.
bool QuotingRuleQuotes(std::string_view s) {
  static constexpr std::string_view kBadFirst = " !\"%&'*,>@[]`{|}";
  if (s.empty()) return true;
  if (IsBoolWord(s) || ReadsAsNumber(s)) return true;
  if (kBadFirst.find(s.front()) != std::string_view::npos) return true;
  if (s.back() == ' ' || s.back() == ':') return true;
  if (s.front() != '0' &&
      std::all_of(s.begin(), s.end(), [](char c) { return c == ':' || IsDigit(c); })) {
    return true;
  }
  return s.find_first_of("#\\") != std::string_view::npos || s.find(": ") != std::string_view::npos;
}

// How a YAML 1.1 reader resolves a plain scalar that is not a boolean: null, integers and
// floats (among them forms the quoting rule does not know: a "+" before 0x or 0b,
// sexagesimal numbers, infinity and not-a-number), dates and date-times, and the merge and
// value keys; and the floats of a YAML 1.2 reader, whose exponent needs no point (1e5).
// A text matching any of these does not come back as a string.
bool ResolvesToOtherType(std::string_view s) {
  static const RE2* const other = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    return new RE2(
        // null, merge, value
        "~|null|Null|NULL|<<|="
        // int
        "|[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
        "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+"
        // float
        "|[-+]?[0-9][0-9_]*\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
        "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
        "|[-+]?\\.(?:inf|Inf|INF|nan|NaN|NAN)"
        "|[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?"
        // timestamp
        "|[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
        "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \t]+)[0-9][0-9]?"
        ":[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?(?:[ \t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?",
        opts);
  }();
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), *other);
}

// True for a string that is a boolean, a number, a date or null to a YAML 1.1 reader.
bool TypedScalar(std::string_view s) {
  if (s.empty()) return false;
  if (IsBoolWord(s) || ReadsAsNumber(s) || ResolvesToOtherType(s)) return true;
  return s.front() != '0' &&
         std::all_of(s.begin(), s.end(), [](char c) { return c == ':' || IsDigit(c); });
}

// Characters written as they are: those the log prints as themselves (common/utf8.h). That
// leaves out every control (a terminal obeys them), every line break but the line feed (which
// only literal blocks carry), the tab (a plain scalar cannot hold it everywhere), and the
// invisible and bidirectional format characters, which make a text show other than it reads.
// Each of these is a character a reader keeps unchanged only inside double quotes, escaped.
bool IsKeptChar(uint32_t cp) { return IsPrintable(cp); }

// True when every character is kept (line feeds allowed when `allow_lf`) and the text is
// valid UTF-8.
bool AllCharsKept(std::string_view s, bool allow_lf) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\n' && allow_lf) {
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0 || !IsKeptChar(Utf8Decode(s.substr(i), n))) return false;
    i += n;
  }
  return true;
}

// Starts that a plain scalar in block context cannot have: an indicator alone or followed
// by a blank.
bool IndicatorStart(std::string_view s) {
  if (s == "-" || s == "?" || s == ":") return true;
  return s.size() >= 2 && (s[0] == '-' || s[0] == '?' || s[0] == ':') && s[1] == ' ';
}

// A literal block detects its indentation from its first non-empty line, so that line
// must not begin with a blank; and a text of line breaks only has no line to detect it by.
bool LiteralBlockKeeps(std::string_view s) {
  size_t start = 0;
  while (start < s.size() && s[start] == '\n') ++start;
  return start < s.size() && s[start] != ' ';
}

// The two-character escapes of the double-quoted style.
std::string_view ShortEscape(unsigned char c) {
  static constexpr std::pair<char, std::string_view> kEscapes[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"},
      {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}, {'\v', "\\v"},
  };
  for (const auto& [ch, text] : kEscapes) {
    if (static_cast<unsigned char>(ch) == c) return text;
  }
  return {};
}

void AppendHexByte(std::string& out, unsigned char c) {
  out += "\\x";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

}  // namespace

YamlStyle YamlTextStyle(std::string_view text) {
  if (QuotingRuleQuotes(text) || !AllCharsKept(text, true) || IndicatorStart(text) ||
      TypedScalar(text)) {
    return YamlStyle::kDoubleQuoted;
  }
  if (text.find('\n') == std::string_view::npos) return YamlStyle::kPlain;
  return LiteralBlockKeeps(text) ? YamlStyle::kLiteral : YamlStyle::kDoubleQuoted;
}

bool YamlExpressionIsPlain(std::string_view text) {
  if (text.empty() || !AllCharsKept(text, false) || TypedScalar(text)) return false;

  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return false;
  yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  // Exactly: stream start, document start, one plain scalar equal to the text without
  // anchor or tag, document end, stream end.
  static constexpr std::array<yaml_event_type_t, 5> kExpected = {
      YAML_STREAM_START_EVENT, YAML_DOCUMENT_START_EVENT, YAML_SCALAR_EVENT,
      YAML_DOCUMENT_END_EVENT, YAML_STREAM_END_EVENT};
  bool plain = true;
  for (size_t i = 0; plain; ++i) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      plain = false;
      break;
    }
    if (i >= kExpected.size() || event.type != kExpected[i]) {
      plain = false;
    } else if (event.type == YAML_SCALAR_EVENT) {
      const auto& sc = event.data.scalar;
      plain = sc.style == YAML_PLAIN_SCALAR_STYLE && sc.anchor == nullptr && sc.tag == nullptr &&
              std::string_view(reinterpret_cast<const char*>(sc.value), sc.length) == text;
    }
    const bool end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    if (end) break;
  }
  yaml_parser_delete(&parser);
  return plain;
}

void AppendYamlDoubleQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (std::string_view e = ShortEscape(c); !e.empty()) {
        out.append(e);
      } else if (c < 0x20 || c == 0x7F) {
        AppendHexByte(out, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(text.substr(i));
    if (n == 0) {
      // YAML reads \xNN as the character U+00NN, not as a byte: a byte that is not UTF-8
      // is written as the replacement character, as JSON and TOML carry it.
      out += "\\ufffd";
      ++i;
      continue;
    }
    const uint32_t cp = Utf8Decode(text.substr(i), n);
    if (IsKeptChar(cp)) {
      out.append(text.substr(i, n));
    } else {
      const int digits = cp > 0xFFFF ? 8 : 4;
      out += digits == 8 ? "\\U" : "\\u";
      for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(kHex[(cp >> shift) & 0xF]);
      }
    }
    i += n;
  }
  out.push_back('"');
}

void AppendYamlLiteral(std::string& out, std::string_view text, size_t key_col) {
  size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  out += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  out.push_back('\n');
  // The final line break, if any, ends the last line; what follows it is no line.
  std::string_view body = trailing > 0 ? text.substr(0, text.size() - 1) : text;
  size_t pos = 0;
  while (true) {
    const size_t lf = body.find('\n', pos);
    const std::string_view line = body.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
    if (!line.empty()) {
      out.append(key_col + 2, ' ');
      out.append(line);
    }
    out.push_back('\n');
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
}

}  // namespace vantrel
