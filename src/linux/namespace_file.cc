#include "linux/namespace_file.h"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/quote.h"
#include "linux/fd.h"

namespace vantrel {
namespace {

Error Failed(const std::string& path, const std::string& why) {
  return Error("namespace file " + QuoteText(path) + ": " + why);
}

// The kinds by the flag NS_GET_NSTYPE answers with.
std::string_view KindOf(int type) {
  switch (type) {
    case CLONE_NEWNET:
      return "net";
    case CLONE_NEWPID:
      return "pid";
    case CLONE_NEWNS:
      return "mnt";
    case CLONE_NEWIPC:
      return "ipc";
    case CLONE_NEWUTS:
      return "uts";
    case CLONE_NEWUSER:
      return "user";
    case CLONE_NEWCGROUP:
      return "cgroup";
#ifdef CLONE_NEWTIME
    case CLONE_NEWTIME:
      return "time";
#endif
    default:
      return {};
  }
}

}  // namespace

Result<NamespaceFileId> ReadNamespaceFile(const std::string& path) {
  // The namespace file system is one instance for the whole kernel: its device is that of
  // the program's own namespace links.
  struct stat own {};
  if (::stat("/proc/self/ns/net", &own) != 0) {
    return Failed(path, std::string("the program's own namespace links cannot be read: ") +
                            std::strerror(errno));
  }
  // Looked at without being opened: an open could wait on a FIFO or wake a device.
  Fd located(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!located.valid()) return Failed(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(located.get(), &st) != 0) return Failed(path, std::strerror(errno));
  if (st.st_dev != own.st_dev) {
    return Failed(path, "not a namespace file (such as /run/netns/NAME or /proc/PID/ns/net)");
  }
  // Opened for the question through the descriptor found, so that it is the same inode.
  const std::string again = "/proc/self/fd/" + std::to_string(located.get());
  Fd opened(::open(again.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!opened.valid()) return Failed(path, std::strerror(errno));
  const int type = ::ioctl(opened.get(), NS_GET_NSTYPE);
  if (type < 0) return Failed(path, std::string("NS_GET_NSTYPE: ") + std::strerror(errno));
  const std::string_view kind = KindOf(type);
  if (kind.empty()) return Failed(path, "a namespace of a kind unknown to the program");
  return NamespaceFileId{kind, static_cast<uint64_t>(st.st_ino)};
}

}  // namespace vantrel
