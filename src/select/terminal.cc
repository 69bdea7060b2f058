/*
 * Turns a terminal's device number into a name, and text typed by a user into a name of the same
 * form. Typed names are rebuilt from their parsed number, so "/dev/pts/007" becomes "pts/7". A
 * typed "MAJOR:MINOR" is packed into a device number and named by the same function as a process's
 * terminal, so "4:65" becomes "ttyS1".
 */
#include "select/terminal.h"

#include "common/quote.h"

namespace vantrel {
namespace {

constexpr uint32_t kMaxMajor = 0xfff;
constexpr uint32_t kMaxMinor = 0xfffff;
constexpr uint32_t kConsoleMajor = 4;
constexpr uint32_t kFirstSerialMinor = 64;
constexpr uint32_t kFirstPtsMajor = 136;
constexpr uint32_t kLastPtsMajor = 143;

// The inverse of the split in TerminalName, for "MAJOR:MINOR" values.
uint32_t DeviceNumber(uint32_t major, uint32_t minor) {
  // The low 8 bits of the minor stay at the bottom, the major takes bits 8 to 19 and the rest of
  // the minor bits 20 to 31: 4:300 is 0x10042c.
  return (minor & 0xff) | (major << 8) | ((minor & ~uint32_t{0xff}) << 12);
}

// Decimal digits only, at most `max`; leading zeros allowed.
std::optional<uint32_t> ReadNumber(std::string_view s, uint32_t max) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Stopping at the first excess keeps `n` far below the 64-bit limit, however many digits
    // follow.
    if (n > max) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

bool Consume(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::optional<uint32_t> PseudoTerminalIndex(uint32_t tty_nr) {
  const uint32_t major = (tty_nr >> 8) & kMaxMajor;
  const uint32_t minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
  if (major < kFirstPtsMajor || major > kLastPtsMajor) return std::nullopt;
  // Each major after the first adds 256, so 137:3 is index 259.
  return (major - kFirstPtsMajor) * 256 + minor;
}

std::optional<std::string> TerminalName(uint32_t tty_nr) {
  if (tty_nr == 0) return std::nullopt;
  const uint32_t major = (tty_nr >> 8) & kMaxMajor;
  const uint32_t minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
  if (std::optional<uint32_t> index = PseudoTerminalIndex(tty_nr)) {
    return "pts/" + std::to_string(*index);
  }
  if (major == kConsoleMajor) {
    if (minor < kFirstSerialMinor) return "tty" + std::to_string(minor);
    return "ttyS" + std::to_string(minor - kFirstSerialMinor);
  }
  return std::to_string(major) + ":" + std::to_string(minor);
}

Result<std::string> ParseTerminal(std::string_view text) {
  std::string_view s = text;
  // The result is ignored because the prefix is optional.
  Consume(s, "/dev/");
  std::optional<uint32_t> n;
  if (Consume(s, "pts/")) {
    // The largest index PseudoTerminalIndex can give, 7 * 256 + 1048575 = 1050367.
    n = ReadNumber(s, (kLastPtsMajor - kFirstPtsMajor) * 256 + kMaxMinor);
    if (n) return "pts/" + std::to_string(*n);
  } else if (Consume(s, "ttyS")) {
    // "ttyS" has to be tried before "tty", which would also match and then fail on the "S".
    n = ReadNumber(s, kMaxMinor - kFirstSerialMinor);
    if (n) return "ttyS" + std::to_string(*n);
  } else if (Consume(s, "tty")) {
    n = ReadNumber(s, kFirstSerialMinor - 1);
    if (n) return "tty" + std::to_string(*n);
  } else if (size_t colon = s.find(':'); colon != std::string_view::npos && s == text) {
    // Reached only when no "/dev/" was taken off, so "/dev/4:1" fails.
    std::optional<uint32_t> major = ReadNumber(s.substr(0, colon), kMaxMajor);
    std::optional<uint32_t> minor = ReadNumber(s.substr(colon + 1), kMaxMinor);
    if (major && minor) {
      // There is no name for 0:0, which packs to zero, so it ends in the error below.
      if (std::optional<std::string> name = TerminalName(DeviceNumber(*major, *minor))) {
        return *name;
      }
    }
  }
  return Error("terminal: parsing " + QuoteText(text) +
               ": expected pts/N, ttyN (N below 64), ttySN, one of them after /dev/, or "
               "MAJOR:MINOR");
}

}  // namespace vantrel
