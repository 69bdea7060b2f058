/*
 * Writes whole buffers to a descriptor, optionally with SIGPIPE blocked on the calling thread for
 * the length of the write.
 */
#include "linux/write_all.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace vantrel {

MaybeError WriteAll(int fd, std::string_view data, std::string_view context) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, context);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

SigpipeHold::SigpipeHold() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE already pending belongs to someone else, so the destructor must leave it in place.
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
}

SigpipeHold::~SigpipeHold() {
  sigset_t pending;
  if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const struct timespec no_wait = {};
    // The signal is consumed before the old mask returns, since unblocking it while pending would
    // deliver it.
    sigtimedwait(&pipe_, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

MaybeError WriteAllHoldingSigpipe(int fd, std::string_view data, std::string_view context) {
  const SigpipeHold hold;
  return WriteAll(fd, data, context);
}

}  // namespace vantrel
