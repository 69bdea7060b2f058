/*
 * Closes owned descriptors at most once, and finds how low descriptor numbers must stay to leave a
 * reserve free below the open-file limit.
 */
#include "linux/fd.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "linux/system.h"

namespace vantrel {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    (void)Close();
    sys_ = other.sys_;
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() { (void)Close(); }

MaybeError Fd::Close() {
  if (fd_ < 0) return std::nullopt;
  // Given up before closing, so a failed close leaves nothing for the destructor to close again.
  const int fd = release();
  if (sys_ != nullptr) return sys_->Close(fd);
  if (::close(fd) != 0) return Error::FromErrno(errno);
  return std::nullopt;
}

bool DescriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int DescriptorFloor(int limit, int reserve, const std::function<bool(int)>& in_use) {
  if (reserve <= 0) return limit > 0 ? limit : 0;
  int free = 0;
  for (int fd = limit - 1; fd >= 0; --fd) {
    // Counts downwards: with limit 10, reserve 3 and 0, 1, 2, 5, 7, 9 taken, it passes 8 and 6 and
    // returns 4.
    if (!in_use(fd) && ++free == reserve) return fd;
  }
  return 0;
}

int OpenFilesFloor(int reserve) {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  const rlim_t soft = std::min<rlim_t>(lim.rlim_cur, INT_MAX);
  return DescriptorFloor(static_cast<int>(soft), reserve, DescriptorOpen);
}

}  // namespace vantrel
