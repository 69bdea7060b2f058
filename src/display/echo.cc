#include "display/echo.h"

#include "common/quote.h"
#include "linux/write_all.h"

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
  // A reader that went away (`vantrel ... --echo | head -1`) must not end the run halfway
  // through the signal: the write fails instead, and the stream stays failed.
  const SigpipeHold hold;
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

}  // namespace vantrel
