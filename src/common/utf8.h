// UTF-8 helpers shared by the encoders, the quoting code and the tables shown to people.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// Length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0 when `s` is empty
// or does not start with one (overlong forms and surrogates are not valid).
size_t Utf8SequenceLength(std::string_view s);

// Decodes the valid sequence of length `n` at the start of `s`.
uint32_t Utf8Decode(std::string_view s, size_t n);

void AppendUtf8(std::string& out, uint32_t cp);

// Whether code point `cp` shows as itself: ASCII from the blank to "~", and above U+007F
// every assigned character that is neither a control, an invisible format character (such
// as U+200B or a bidirectional override), a private-use character, a line or paragraph
// separator, nor a space other than the blank.
bool IsPrintable(uint32_t cp);

// The columns that code point `cp` takes on a terminal, from the program's own table
// (scripts/width_table), never from the run's locale: 0 for a combining mark, 2 for a wide or
// fullwidth character (CJK ideographs, most emoji), 1 for any other, as the C library's
// wcwidth counts them in a UTF-8 locale, so that a line cut here measures the same to the
// tools that measure it there. Meant for printable characters: the others are escaped before
// anything is measured, and count 1 here.
int CodePointWidth(uint32_t cp);

// The columns of `s` on a terminal: the sum of its characters' widths, a byte that starts
// no valid UTF-8 sequence counting 1.
size_t TextWidth(std::string_view s);

}  // namespace vantrel
