// A logger that keeps every message, for tests that assert exact log texts.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/logger.h"

namespace vantrel::testing {

struct LoggedLine {
  LogLevel level;
  std::string message;
};

class RecordingLogger final : public Logger {
 public:
  explicit RecordingLogger(bool debug = true) : Logger(debug) {}

  std::vector<LoggedLine> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Messages of one level, in the order they were logged.
  std::vector<std::string> messages(LogLevel level) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.level == level) out.push_back(l.message);
    }
    return out;
  }
  bool Contains(LogLevel level, const std::string& message) const {
    for (const auto& m : messages(level)) {
      if (m == message) return true;
    }
    return false;
  }

 protected:
  void Write(LogLevel level, std::string_view message) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back({level, std::string(message)});
  }

 private:
  mutable std::mutex mu_;
  std::vector<LoggedLine> lines_;
};

}  // namespace vantrel::testing
