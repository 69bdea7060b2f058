// A namespace file named on the command line (--ns /run/netns/NAME): which namespace it is.
//
// A namespace file is an inode of the kernel's namespace file system: a process's link in
// its "ns" folder, or a bind mount of one (ip netns, a container runtime). Unlike a PID,
// which passes to another process once its holder ends, the file keeps naming the one
// namespace for as long as it exists. Anything else at the path (a regular file, a FIFO, a
// device) is refused before it is opened for reading, so that nothing put there can hold the
// run or see an open.
//
// Errors read "namespace file <path>: <why>".
//
// Thread-safety: reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantrel {

struct NamespaceFileId {
  // The namespace's kind, as its link in a process's "ns" folder is named: "net", "pid",
  // "mnt", "ipc", "uts", "user", "cgroup", "time".
  std::string_view kind;
  uint64_t inode = 0;  // the number in the link's text, "net:[4026531840]"
};

// Opens `path` (following links, as any file the operator names) and asks the kernel which
// namespace it is.
Result<NamespaceFileId> ReadNamespaceFile(const std::string& path);

}  // namespace vantrel
