// A pseudo-terminal for tests that need a real terminal on a descriptor: a pair opened with
// posix_openpt, its window set to a given number of columns, the terminal end in raw mode so
// that what is written to it reads back from the other end byte for byte.
//
// Open fails with the reason (no /dev/ptmx, no devpts mounted, ...) so that a test can skip
// where no pseudo-terminal can be had.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace vantrel::testing {

class PseudoTerminal {
 public:
  // A terminal of `columns` columns and 24 lines, or nothing with `*why` set.
  static std::optional<PseudoTerminal> Open(int columns, std::string* why) {
    PseudoTerminal t;
    t.control_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.control_ < 0) return Fail(why, "posix_openpt");
    char name[128];
    if (::grantpt(t.control_) != 0 || ::unlockpt(t.control_) != 0 ||
        ::ptsname_r(t.control_, name, sizeof name) != 0) {
      return Fail(why, "grantpt, unlockpt or ptsname_r");
    }
    t.terminal_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.terminal_ < 0) return Fail(why, std::string("open ") + name);
    termios raw{};
    if (::tcgetattr(t.terminal_, &raw) != 0) return Fail(why, "tcgetattr");
    ::cfmakeraw(&raw);
    if (::tcsetattr(t.terminal_, TCSANOW, &raw) != 0) return Fail(why, "tcsetattr");
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = 24;
    if (::ioctl(t.control_, TIOCSWINSZ, &ws) != 0) return Fail(why, "TIOCSWINSZ");
    return t;
  }

  PseudoTerminal(PseudoTerminal&& o) noexcept : control_(o.control_), terminal_(o.terminal_) {
    o.control_ = o.terminal_ = -1;
  }
  PseudoTerminal& operator=(PseudoTerminal&&) = delete;
  ~PseudoTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    if (control_ >= 0) ::close(control_);
  }

  // The terminal's own end, which a program writes to.
  int terminal() const { return terminal_; }

  // Writes `text` to the terminal end; false when it could not be written whole.
  bool Write(const std::string& text) const {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(terminal_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // What was written to the terminal end, read from the other end until `expected` bytes
  // have come or nothing more comes within `quiet`.
  std::string Read(size_t expected,
                   std::chrono::milliseconds quiet = std::chrono::milliseconds(500)) const {
    std::string out;
    char buf[4096];
    while (out.size() < expected) {
      pollfd p{control_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(quiet.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t n = ::read(control_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  PseudoTerminal() = default;

  static std::optional<PseudoTerminal> Fail(std::string* why, const std::string& what) {
    *why = what + ": " + std::strerror(errno);
    return std::nullopt;
  }

  int control_ = -1;
  int terminal_ = -1;
};

}  // namespace vantrel::testing
