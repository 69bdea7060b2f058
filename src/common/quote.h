// Double-quoted text with backslash escapes, for error messages that quote what the user
// typed: printable characters stay, a quote and a backslash get a backslash, control
// characters become \a \b \f \n \r \t \v or \xNN, bytes that are not UTF-8 become \xNN.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

std::string QuoteText(std::string_view s);

// Reads a double-quoted literal with backslash escapes (\a \b \f \n \r \t \v \\ \"
// \xNN \NNN \uNNNN \UNNNNNNNN); false when `s` is not exactly one well-formed literal: an
// unescaped quote or line feed inside, an unknown escape (\' included), an octal escape
// above \377, or a \u or \U escape that is a surrogate or beyond U+10FFFF. A byte that
// starts no valid UTF-8 sequence becomes U+FFFD.
bool UnquoteText(std::string_view s, std::string* out);

}  // namespace vantrel
