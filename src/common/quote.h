// Texts shown to a person, in a message, on a terminal or in a log line, with every
// character that is not printable (utf8.h `IsPrintable`) written as a backslash escape, so
// that no text from outside can move the cursor, start a line, drive a terminal or hide
// itself:
//
//   \a \b \f \n \r \t \v   those seven controls
//   \xNN                   other controls below U+0020, U+007F, and each byte that is not
//                          part of valid UTF-8
//   \uNNNN, \UNNNNNNNN     other characters that are not printable (C1 controls, U+200B,
//                          U+2028, ...), lower-case hexadecimal
//
// Pure functions; any number may run at once.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// Double-quoted, for error messages that quote what the user typed: printable characters
// stay, a quote and a backslash get a backslash, the rest is escaped as above.
// UnquoteText reads the result back to `s` (bytes that are not UTF-8 included).
std::string QuoteText(std::string_view s);

// Without quotes: characters that are not printable are escaped as above, everything else,
// quotes and backslashes included, stays. The form in which process names, command lines
// and paths reach the fatal line and the log lines; a text without such characters is
// appended unchanged.
void AppendEscapedText(std::string& out, std::string_view s);

// Reads a double-quoted literal with backslash escapes (\a \b \f \n \r \t \v \\ \"
// \xNN \NNN \uNNNN \UNNNNNNNN); false when `s` is not exactly one well-formed literal: an
// unescaped quote or line feed inside, an unknown escape (\' included), an octal escape
// above \377, or a \u or \U escape that is a surrogate or beyond U+10FFFF. A byte that
// starts no valid UTF-8 sequence becomes U+FFFD.
bool UnquoteText(std::string_view s, std::string* out);

}  // namespace vantrel
