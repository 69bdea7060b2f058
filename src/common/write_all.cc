/*
 * Loops over write(2), dropping the written bytes from the front of the view until none are left;
 * empty data succeeds without a call.
 */
#include "common/write_all.h"

#include <unistd.h>

#include <cerrno>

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

}  // namespace vantrel
