/*
 * Closes the held descriptor on destruction and before a move assignment takes over another's.
 */
#include "platform/fd.h"

#include <unistd.h>

namespace vantrel {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vantrel
