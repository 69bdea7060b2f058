#include "linux/host.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace vantrel {

void ClaimStandardDescriptors() {
  for (int fd : {kStandardInput, kStandardOutput, kStandardError}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, the lower ones being open by now. O_PATH needs
    // no device file and no permission, so it cannot fail where the other numbers are free.
    const int claimed = ::open("/", O_PATH | O_DIRECTORY);
    if (claimed >= 0 && claimed != fd) ::close(claimed);
  }
}

int StdinTerminalWidth() { return TerminalWidth(STDIN_FILENO); }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

int TerminalWidth(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

int HighestSignalNumber() { return SIGRTMAX; }

int32_t OwnProcessGroup() { return ::getpgrp(); }

// getsid(0) asks for the caller's own session, which it always has.
int32_t OwnSession() { return ::getsid(0); }

void ExitImmediately(int status) { ::_exit(status); }

void WaitForProcessEnd() {
  for (;;) ::pause();
}

}  // namespace vantrel
