// The file and stream destinations: both write lines laid out by line_layout.h.
//
// Every line is one write(2) of the whole line under the destination's lock, so lines of
// concurrent calls never interleave and keep the order in which they reached the lock. A
// write that fails is ignored: a full disk must not end the run.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "linux/fd.h"
#include "linux/system.h"
#include "log/destination.h"
#include "log/line_layout.h"

namespace vantrel {

class LineDestination : public Destination {
 public:
  LineDestination(bool debug, HeaderSetting header, const System& sys)
      : Destination(debug, sys), header_(header) {}

  // File and stream lines carry the prefix in line form: "Vantrel" becomes "Vantrel ".
  MaybeError SetPrefix(std::string_view prefix) override;
  // Debug-mode headers carry "<file>:<line>" of the one statement in here that hands
  // lines over, so every line shows the same location.
  void Write(LogLevel level, std::string_view message) final;

 protected:
  // Delivers one whole line; called under `mu_`.
  virtual void Emit(std::string_view line) = 0;

  std::mutex mu_;

 private:
  const HeaderSetting header_;
};

// Opens the log file at the canonical `path` for appending, creating it with mode 0600 when
// missing (an existing file keeps its permissions). Neither a link nor a pipe in its place
// is opened, and what was opened must be a regular file owned by
// the effective UID or by root; otherwise the error says why. Run as root, the folders on
// the way are walked through safe links only (linux/open_file.h).
Result<Fd> OpenLogFile(const std::string& path, const System& sys);

// Appends to one file, opened by OpenLogFile.
class FileDestination final : public LineDestination {
 public:
  // `path` is the canonical path chosen among the candidates.
  FileDestination(bool debug, HeaderSetting header, std::string path, const System& sys);
  ~FileDestination() override;

  std::string_view KindName() const override { return "file"; }
  const std::string& path() const { return path_; }
  MaybeError Setup() override;
  // Closes the file; a file that is already closed is no failure.
  MaybeError Shutdown() override;

 private:
  void Emit(std::string_view line) override;

  const std::string path_;
  Fd fd_;  // guarded by mu_
};

// Writes to standard output, standard error, both (output first) or, with both switches off
// as the program builds it, nowhere: the destination of last resort.
class StreamDestination final : public LineDestination {
 public:
  StreamDestination(bool debug, HeaderSetting header, const System& sys, bool to_stdout = false,
                    bool to_stderr = false)
      : LineDestination(debug, header, sys), to_stdout_(to_stdout), to_stderr_(to_stderr) {}

  std::string_view KindName() const override { return "stream"; }
  MaybeError Setup() override { return std::nullopt; }
  MaybeError Shutdown() override { return std::nullopt; }

 private:
  void Emit(std::string_view line) override;

  const bool to_stdout_;
  const bool to_stderr_;
};

}  // namespace vantrel
