#include "linux/host.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace vantrel {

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
