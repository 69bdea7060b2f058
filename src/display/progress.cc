/*
 * Builds the texts of a wait and keeps one of them current on a terminal line. Show records the
 * columns and the text it left there; the next Show uses them to skip a repeat and to blank out
 * leftovers, and Clear uses the columns to erase.
 */
#include "display/progress.h"

#include <algorithm>

#include "common/utf8.h"
#include "display/table.h"

namespace vantrel {

std::string ProgressText(Duration elapsed, Duration wait, size_t running, size_t total) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  return "waiting " + DurationString(std::max(whole, std::chrono::seconds(0))) + " of " +
         DurationString(wait) + ": " + std::to_string(running) + " of " + std::to_string(total) +
         " still running";
}

std::string SummaryLine(size_t signalled, size_t ended, size_t escalated, size_t remain) {
  return std::to_string(signalled) + " signalled, " + std::to_string(ended) + " ended, " +
         std::to_string(escalated) + " escalated, " + std::to_string(remain) + " remain\n";
}

std::string WaitSummaryLine(size_t waited, size_t ended, size_t remain) {
  return std::to_string(waited) + " waited on, " + std::to_string(ended) + " ended, " +
         std::to_string(remain) + " remain\n";
}

void ProgressLine::Show(std::string_view text, Clock::time_point now) {
  if (ever_ && now - last_ < std::chrono::milliseconds(1000) / kPerSecond) return;
  // A width of 0 or 1 leaves the text whole: width_ - 1 would wrap around for 0, and for 1 it
  // would give 0, which CutToColumns takes as no limit.
  std::string shown = width_ > 1 ? CutToColumns(text, width_ - 1) : std::string(text);
  if (shown_ > 0 && shown == text_) return;  // the terminal shows it already
  ever_ = true;
  last_ = now;
  const size_t columns = TextWidth(shown);
  std::string line = "\r" + shown;
  if (shown_ > columns) line.append(shown_ - columns, ' ');
  out_ << line;
  out_.flush();
  shown_ = columns;
  text_ = std::move(shown);
}

void ProgressLine::Clear() {
  if (shown_ == 0) return;
  out_ << '\r' << std::string(shown_, ' ') << '\r';
  out_.flush();
  // text_ and last_ stay: the same text can be shown again, but still not within the 100 ms.
  shown_ = 0;
}

}  // namespace vantrel
