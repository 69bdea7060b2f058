#include "display/echo.h"

#include "common/quote.h"

namespace vantrel {

std::string EchoLine(std::string_view what, int32_t pid, const std::optional<std::string>& name) {
  std::string line(what);
  line += ' ';
  line += std::to_string(pid);
  line += ' ';
  if (name) {
    AppendEscapedText(line, *name);
  } else {
    line += '-';
  }
  line += '\n';
  return line;
}

void LineWriter::Write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

}  // namespace vantrel
