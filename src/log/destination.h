// One place that log messages go to: the journal, the syslog service, a file or the
// standard streams. The logger owns its destinations and drives them through this
// interface; each kind lives in its own file.
//
// Thread-safety: `Write` may be called from many threads at once, and hands each message
// over whole. `SetPrefix`, `Setup` and `Shutdown` are called by the logger's owner while no
// `Write` runs.
//
// A destination that can no longer deliver (the journal, the syslog service) ends the
// process through its `FatalExit`: losing the diagnostic log is not survivable, and the
// failing call may be on any worker thread, far from the run driver.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/logger.h"
#include "linux/system.h"

namespace vantrel {

// Writes "<date> <time> <text>" to standard error and ends the process with status 2 at
// once. Tests put a recorder in its place; a replacement that returns makes the failing
// `Write` drop its message.
using FatalExit = std::function<void(const std::string& text)>;

// The default: one write(2) of the line, dated by the clock of `sys`, to standard error, then
// _exit(2), so that no clean-up runs while worker threads may still be logging.
void DefaultFatalExit(const std::string& text, const System& sys);

class Destination {
 public:
  // `sys` (the clock, the process's identity, the descriptors) must outlive the destination.
  Destination(bool debug, const System& sys) : debug_(debug), sys_(sys) {}
  virtual ~Destination() = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // The kind's name, as the announcement prints it: "journal", "syslog", "file", "stream".
  virtual std::string_view KindName() const = 0;

  // Takes the logger's prefix, in the form this kind keeps it (see each kind).
  virtual MaybeError SetPrefix(std::string_view prefix) = 0;
  const std::string& prefix() const { return prefix_; }

  // Makes the destination ready to deliver; called again, it reopens what it holds.
  virtual MaybeError Setup() = 0;
  virtual MaybeError Shutdown() = 0;

  // Delivers one expanded message; debug messages only while the debug switch is on.
  virtual void Write(LogLevel level, std::string_view message) = 0;

  // True for a kind that stores a message's bytes as one field apart from any layout, so
  // that nothing in them can forge an entry or reach a terminal unasked: it gets argument
  // texts unescaped. Lines of text (file, stream, syslog) get them escaped.
  virtual bool KeepsRawText() const { return false; }

 protected:
  bool Skips(LogLevel level) const { return level == LogLevel::kDebug && !debug_; }

  const bool debug_;
  const System& sys_;
  std::string prefix_;
};

}  // namespace vantrel
