/*
 * Builds the text of one log line from parts its caller supplies. The prefix must have passed
 * through LinePrefix first, since FormatLine puts no blank of its own after it.
 */
#include "log/line_layout.h"

namespace vantrel {

std::string LinePrefix(std::string_view prefix) {
  const size_t end = prefix.find_last_not_of(' ');
  std::string out(end == std::string_view::npos ? std::string_view() : prefix.substr(0, end + 1));
  out.push_back(' ');
  return out;
}

std::string FormatLine(const HeaderSetting& header, const Zone& zone, TimePoint now,
                       std::string_view location, std::string_view line_prefix, LogLevel level,
                       std::string_view message) {
  std::string line;
  // The fixed parts need at most 31 characters (20 for the date, 2 after the location, 8 for
  // "[ERROR] ", 1 newline), so 48 spares a second allocation.
  line.reserve(48 + location.size() + line_prefix.size() + message.size());
  if (!header.prefix_before_level) line.append(line_prefix);
  if (header.date_time) {
    line.append(LogDateTime(zone, now));
    line.push_back(' ');
  }
  if (header.source_location) {
    line.append(location);
    line.append(": ");
  }
  if (header.prefix_before_level) line.append(line_prefix);
  line.push_back('[');
  line.append(WordsOf(level).line);
  line.append("] ");
  line.append(message);
  line.push_back('\n');
  return line;
}

}  // namespace vantrel
