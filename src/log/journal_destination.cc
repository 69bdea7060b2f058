/*
 * Turns a log message into one journal entry and sends it from a datagram socket opened once, in
 * the constructor. Write encodes the entry, and Send tries it as a single datagram, going over to
 * a memory file when it is too large; if the way taken fails, Write calls the fatal exit. Entries
 * are built in local strings, so concurrent writers share just the socket and members they read.
 */
#include "log/journal_destination.h"

#include <cstdint>

#include "linux/system.h"
#include "linux/unix_socket.h"

namespace vantrel {
namespace {

constexpr std::string_view kFacilityUser = "1";

}  // namespace

std::string_view JournalPriority(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "7";
    case LogLevel::kInfo:
      return "6";
    case LogLevel::kError:
      return "3";
  }
  return "3";
}

std::string EncodeJournalEntry(const std::vector<JournalField>& fields) {
  size_t size = 0;
  // Ten bytes cover the longer form: a line feed, eight length bytes and the closing line feed.
  // The short form adds just "=" and a line feed, so "MESSAGE" with "hi" reserves 19 bytes and
  // uses 11.
  for (const auto& [name, value] : fields) size += name.size() + value.size() + 10;
  std::string out;
  out.reserve(size);
  for (const auto& [name, value] : fields) {
    out.append(name);
    if (value.find('\n') == std::string_view::npos) {
      out.push_back('=');
      out.append(value);
      out.push_back('\n');
      continue;
    }
    out.push_back('\n');
    uint64_t n = value.size();
    // The lowest byte goes first, whatever the machine's own byte order: a value of 300 bytes
    // gives 0x2c, 0x01 and six zero bytes.
    for (int i = 0; i < 8; ++i) {
      out.push_back(static_cast<char>(n & 0xff));
      n >>= 8;
    }
    out.append(value);
    out.push_back('\n');
  }
  return out;
}

bool JournalReachable(const std::string& socket_path) { return UnixSocketReachable(socket_path); }

JournalDestination::JournalDestination(bool debug, std::string socket_path, FatalExit fatal,
                                       const System& sys)
    : Destination(debug, sys),
      socket_path_(std::move(socket_path)),
      fatal_(std::move(fatal)),
      fd_(OpenDatagramSocket(), sys) {}

JournalDestination::~JournalDestination() = default;

MaybeError JournalDestination::SetPrefix(std::string_view prefix) {
  prefix_ = std::string(prefix);
  return std::nullopt;
}

void JournalDestination::Write(LogLevel level, std::string_view message) {
  if (Skips(level)) return;
  const std::string entry = EncodeJournalEntry({
      {"PRIORITY", JournalPriority(level)},
      {"MESSAGE", message},
      {"SYSLOG_FACILITY", kFacilityUser},
      {"SYSLOG_IDENTIFIER", prefix_},
      {"DOCUMENTATION", kJournalDocumentation},
  });
  if (!Send(entry)) fatal_("could not send to Journald");
}

bool JournalDestination::Send(std::string_view entry) const {
  switch (SendDatagramTo(fd_.get(), socket_path_, entry)) {
    case DatagramSent::kSent:
      return true;
    case DatagramSent::kTooLarge:
      return SendThroughMemoryFile(entry);
    case DatagramSent::kFailed:
      break;
  }
  return false;
}

// The journal accepts an entry as a file descriptor passed alone in an empty datagram; it
// insists that the file be sealed, so that the sender cannot change it while it is read.
bool JournalDestination::SendThroughMemoryFile(std::string_view entry) const {
  return SendSealedMemoryFileTo(fd_.get(), socket_path_, entry, "vantrel-journal-entry");
}

}  // namespace vantrel
