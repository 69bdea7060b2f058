// How the YAML encoding writes a text: plain, as a literal block, or double-quoted.
//
// A text is written plain only when a YAML 1.1 reader gives back the very same string, so
// a text that such a reader would take for a boolean, a number, a date, null or a merge
// key, or that it would reject or read differently as a plain scalar, is double-quoted; so
// is a text that holds a character that is not printable (common/utf8.h), which only the
// double-quoted style can write escaped.
// Expressions follow a rule of their own: they stay plain whenever YAML itself reads their
// text as that same plain string, which keeps ordinary expressions such as \d+ unquoted.
//
// Thread-safety: pure functions; any number may run at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

enum class YamlStyle {
  kPlain,         // the text unchanged
  kLiteral,       // a literal block ("|-", "|" or "|+" and the indented lines)
  kDoubleQuoted,  // in double quotes, with escapes
};

// The style of a text value.
YamlStyle YamlTextStyle(std::string_view text);

// True when an expression's source text may stand plain: it holds only printable
// characters, YAML reads it as exactly one plain scalar equal to the text, and that scalar
// is a string.
bool YamlExpressionIsPlain(std::string_view text);

// The double-quoted form: a quote and a backslash get a backslash; \a \b \f \n \r \t \v;
// other bytes below 0x20 and 0x7F as \xNN; each byte that is not part of valid UTF-8 as
// \ufffd (it reads back as U+FFFD); every other character that is not printable (C1
// controls, U+2028, U+FEFF, U+202E and the other bidirectional and invisible format
// characters, private-use and unassigned ones) as \uNNNN or, beyond the basic plane,
// \UNNNNNNNN; everything else unchanged.
void AppendYamlDoubleQuoted(std::string& out, std::string_view text);

// A literal block for a value whose key stands at column `key_col`: the header ("|-" for
// no final line break, "|" for one, "|+" for more) and a line break, then the text's lines,
// each indented two columns deeper than the key (empty lines stay empty).
void AppendYamlLiteral(std::string& out, std::string_view text, size_t key_col);

}  // namespace vantrel
