// Text escapes of the JSON, XML and TOML encodings. Each appends to `out`.
//
// Bytes that are not part of valid UTF-8 cannot be carried by these formats: JSON writes
// each as \ufffd, XML and TOML as the character U+FFFD itself. Every character that the log
// would not print as itself (common/utf8.h: controls, DEL, the C1 controls a terminal obeys
// as commands, U+2028, the bidirectional and invisible format characters such as U+202E and
// U+200B, private-use and unassigned ones) is written as an escape in all three, so a
// report shown on a terminal can neither drive it nor show a text other than it reads: JSON
// \u202e (a surrogate pair beyond the basic plane, \udb40\udc01), TOML \u202e or
// \U000e0001, XML &#x202E;. They still read back as themselves.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// A JSON string, quotes included. Besides the quote, the backslash and the control
// characters, "<", ">", "&", U+2028 and U+2029 are escaped, so that the text can be
// embedded in HTML or JavaScript unchanged.
void AppendJsonString(std::string& out, std::string_view s);

// An XML attribute value or text content, without the surrounding quotes. Characters that
// XML cannot hold (controls below U+0020 other than tab, line feed and carriage return;
// U+FFFE, U+FFFF) become U+FFFD.
void AppendXmlEscaped(std::string& out, std::string_view s);

// A TOML basic string, quotes included.
void AppendTomlString(std::string& out, std::string_view s);

}  // namespace vantrel
