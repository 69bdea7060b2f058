// The systemd journal, spoken to through its native protocol on a datagram socket.
//
// Each message is one entry, sent as one datagram with the fields PRIORITY, MESSAGE,
// SYSLOG_FACILITY, SYSLOG_IDENTIFIER (the prefix, unchanged) and DOCUMENTATION. An entry
// too large for one datagram is written to a sealed memory file and the file's descriptor
// is sent in its place. A send that fails ends the process through the fatal exit with
// "could not send to Journald".
//
// Thread-safety: `Write` may run on many threads at once; the kernel delivers each
// datagram whole.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/fd.h"
#include "log/destination.h"

namespace vantrel {

inline constexpr std::string_view kJournalDocumentation = "https://vantrel.example/docs/log";

// "7" for debug, "6" for info, "3" for error.
std::string_view JournalPriority(LogLevel level);

using JournalField = std::pair<std::string_view, std::string_view>;

// The native encoding of one entry: "NAME=value\n" per field, or, for a value holding a
// line feed, "NAME\n", the value's length as a little-endian 64-bit number, the value and
// "\n", so that the value stays one field.
std::string EncodeJournalEntry(const std::vector<JournalField>& fields);

// Whether a datagram socket can be connected to `socket_path`: a journal is listening.
bool JournalReachable(const std::string& socket_path);

class JournalDestination final : public Destination {
 public:
  JournalDestination(bool debug, std::string socket_path, FatalExit fatal, const System& sys);
  ~JournalDestination() override;

  std::string_view KindName() const override { return "journal"; }
  // The journal keeps the prefix unchanged, as the entries' identifier.
  MaybeError SetPrefix(std::string_view prefix) override;
  MaybeError Setup() override { return std::nullopt; }
  MaybeError Shutdown() override { return std::nullopt; }
  void Write(LogLevel level, std::string_view message) override;
  // MESSAGE is a binary-safe field, and journalctl shows a message that is not printable as
  // "[blob data]" unless asked for all of it: the entry keeps the process's exact bytes.
  bool KeepsRawText() const override { return true; }

 private:
  // Sends an encoded entry; false when the journal did not take it.
  bool Send(std::string_view entry) const;
  bool SendThroughMemoryFile(std::string_view entry) const;

  const std::string socket_path_;
  const FatalExit fatal_;
  Fd fd_;  // unconnected: every datagram is addressed, so a restarted journal is found
};

}  // namespace vantrel
