#include "display/echo.h"

#include <system_error>
#include <utility>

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

std::string RefusedLine(std::string_view signal, int32_t pid,
                        const std::optional<std::string>& name, const Error& error) {
  std::string line = "refused ";
  line += signal;
  line += EchoLine("", pid, name);
  line.pop_back();  // its line feed
  line += ": ";
  AppendEscapedText(line, error.text());  // a line feed in it too: the line stays one
  line += '\n';
  return line;
}

LineWriter::LineWriter(LineSink sink) : sink_(std::move(sink)) {
  try {
    threaded_ = true;
    thread_ = std::thread([this] { Drain(); });
  } catch (const std::system_error&) {
    threaded_ = false;  // no thread to be had: Write writes each line itself
  }
}

LineWriter::LineWriter(std::ostream& out)
    : LineWriter([&out](std::string_view lines) -> MaybeError {
        // A pipe whose reader went away fails the write instead of ending the run halfway
        // through the signal.
        const SigpipeHold hold;
        out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
        out.flush();
        if (!out) return Error("write: the stream refused the lines");
        return std::nullopt;
      }) {}

LineWriter::~LineWriter() { Close(); }

void LineWriter::Write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (failure_) return;  // the sink takes no more
  if (threaded_) {
    pending_.append(line);
    cv_.notify_all();
    return;
  }
  failure_ = sink_(line);
}

void LineWriter::Flush() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return !threaded_ || (pending_.empty() && !writing_); });
}

bool LineWriter::Idle() {
  std::lock_guard<std::mutex> lock(mu_);
  return !threaded_ || (pending_.empty() && !writing_);
}

void LineWriter::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

std::optional<Error> LineWriter::failure() {
  std::lock_guard<std::mutex> lock(mu_);
  return failure_;
}

void LineWriter::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return !pending_.empty() || closing_; });
    if (pending_.empty()) {
      // Closing, and nothing is left: from now on Write writes its lines itself.
      threaded_ = false;
      cv_.notify_all();
      return;
    }
    std::string lines;
    lines.swap(pending_);
    writing_ = true;
    lock.unlock();
    MaybeError err = sink_(lines);
    lock.lock();
    writing_ = false;
    if (err) {
      // Whatever came meanwhile is lost with the rest, and Write drops what comes later.
      failure_ = std::move(err);
      pending_.clear();
    }
    cv_.notify_all();
  }
}

}  // namespace vantrel
