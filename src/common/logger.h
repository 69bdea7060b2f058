// The logger every stage writes through.
//
// `Debug`, `Info` and `Err` take a printf-style format (common/format.h) and arguments.
// With no arguments the format is written literally, so a "%" in it stays. `Debug` does
// nothing, and formats nothing, while the debug switch is off.
//
// Argument texts (process names, command lines, paths, error texts) are expanded with
// their unprintable characters escaped (common/format.h ArgTexts::kEscaped), so that they
// can neither forge a line of a log file nor drive the terminal that shows it; the
// format's own line feeds stay. A logger whose destinations all keep a message's bytes
// apart from its layout (the journal) may ask for the raw texts instead.
//
// Thread-safety: all three may be called from many threads at once; each message is handed
// to the destination whole, so lines never interleave.
#pragma once

#include <string>
#include <string_view>

#include "common/format.h"

namespace vantrel {

enum class LogLevel { kDebug, kInfo, kError };

// The words a level is written as, for every destination: `line` in the "[LEVEL]" of file
// and stream lines, `syslog` (the syslog keyword of the level's severity) in the text of a
// syslog record that could not be delivered.
struct LevelWords {
  std::string_view line;
  std::string_view syslog;
};

constexpr LevelWords WordsOf(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return {"DEBUG", "DEBUG"};
    case LogLevel::kInfo:
      return {"INFO", "INFO"};
    case LogLevel::kError:
      break;
  }
  return {"ERROR", "ERR"};
}

class Logger {
 public:
  explicit Logger(bool debug) : debug_(debug) {}
  virtual ~Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool debug_enabled() const { return debug_; }

  template <class... A>
  void Debug(std::string_view fmt, const A&... args) {
    if (debug_) Write(LogLevel::kDebug, Expand(fmt, args...));
  }
  template <class... A>
  void Info(std::string_view fmt, const A&... args) {
    Write(LogLevel::kInfo, Expand(fmt, args...));
  }
  template <class... A>
  void Err(std::string_view fmt, const A&... args) {
    Write(LogLevel::kError, Expand(fmt, args...));
  }

 protected:
  // Delivers one expanded message. Called concurrently.
  virtual void Write(LogLevel level, std::string_view message) = 0;

  // Only while no message is being logged (before the workers start).
  void set_arg_texts(ArgTexts texts) { arg_texts_ = texts; }

 private:
  template <class... A>
  std::string Expand(std::string_view fmt, const A&... args) const {
    if constexpr (sizeof...(A) == 0) {
      return std::string(fmt);
    } else {
      return Format(fmt, {FmtArg(args)...}, arg_texts_);
    }
  }

  const bool debug_;
  ArgTexts arg_texts_ = ArgTexts::kEscaped;
};

}  // namespace vantrel
