// The layout of file and stream log lines.
//
//   2024/03/05 14:07:09 /src/log/line_destination.cc:42: Vantrel [INFO] message\n
//
// The header is the local date and time, then (when asked for) the source location of the
// statement that writes lines; the prefix in line form stands right before the level word
// unless the header setting moves it to the start of the line. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/logger.h"
#include "common/time_text.h"

namespace vantrel {

struct HeaderSetting {
  bool date_time = true;            // "2024/03/05 14:07:09 "
  bool prefix_before_level = true;  // the prefix right before "[LEVEL]"; else first on the line
  bool source_location = false;     // "<file>:<line>: " after the date and time
};

// The prefix without its trailing blanks and with exactly one blank appended.
std::string LinePrefix(std::string_view prefix);

// One whole line, newline included. `location` is "<file>:<line>"; it is written only when
// the header asks for it. A message that ends in a newline is still given one of its own.
// The date and time are `now` in `zone`.
std::string FormatLine(const HeaderSetting& header, const Zone& zone, TimePoint now,
                       std::string_view location, std::string_view line_prefix, LogLevel level,
                       std::string_view message);

}  // namespace vantrel
