// The socket tables of the process file system, and how one process's sockets are found in
// them.
//
// A process's connections are the rows of net/tcp, net/tcp6, net/udp, net/udp6 and
// net/unix whose inode is one of the process's socket descriptors. Every process of one
// network namespace sees the same tables, so a scan reads them once per namespace
// (`NetNsCache`) and looks each process's inodes up in that snapshot: the cost grows with
// processes plus sockets, not with their product.
//
// Thread-safety: a SocketSnapshot is immutable once read; NetNsCache may be used from many
// threads at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "common/logger.h"
#include "common/result.h"
#include "linux/proc_parse.h"
#include "linux/proc_source.h"

namespace vantrel::procfs {

class ReadBuffer;

class SocketSnapshot {
 public:
  // Indexes `rows` (in reading order, `order` set) by inode. Every socket has one row in
  // all the tables, so where rows share an inode and some of them are `in_name` (a line a
  // user may have written into a socket name, inode and all), those are dropped: a name
  // cannot forge a connection of another process's socket. When every row of the inode is
  // `in_name`, all of them are dropped.
  explicit SocketSnapshot(std::vector<SocketRow> rows);

  // Reads the five tables under `proc_dirfd`/net in the order tcp, tcp6, udp, udp6, unix.
  // An IPv6 table that does not exist counts as empty; any other failure to read a table
  // fails the read. Lines that are no rows, and rows dropped as above, are skipped with a
  // debug line each on `log` (when given), never fatal: their text is anyone's to write.
  static Result<std::shared_ptr<const SocketSnapshot>> Read(int proc_dirfd,
                                                            std::string_view proc_path,
                                                            ReadBuffer& buf, Logger* log = nullptr);

  // The rows of one inode, in reading order.
  std::span<const SocketRow> RowsOf(uint64_t inode) const;

  // The rows the constructor dropped, in reading order.
  const std::vector<SocketRow>& dropped() const { return dropped_; }

 private:
  std::vector<SocketRow> rows_;  // sorted by (inode, order)
  std::vector<SocketRow> dropped_;
};

// A process's socket descriptors: inode and descriptor number, in the order the fd
// directory lists them.
using SocketFds = std::vector<std::pair<uint64_t, uint32_t>>;

// The connection entries of one process: its rows of `snapshot` in reading order, each with
// the first descriptor listed for its inode; entries equal in type, both addresses, both
// ports and status are listed once (the first).
std::vector<ConnectionStat> ConnectionsOf(const SocketSnapshot& snapshot, const SocketFds& fds,
                                          int32_t pid, const std::vector<int32_t>& uids);

// One snapshot per network namespace for one scan. A failed read is not kept: the next
// process of that namespace reads the tables itself.
class NetNsCache {
 public:
  struct Key {
    dev_t dev = 0;
    ino_t ino = 0;
    // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads a defaulted <=>.
    auto operator<=>(const Key&) const = default;
  };
  using Reader = std::function<Result<std::shared_ptr<const SocketSnapshot>>()>;

  // The snapshot of namespace `key`, made by `read` when none is held yet. Callers of the
  // same namespace wait for one another, so the tables are read once.
  Result<std::shared_ptr<const SocketSnapshot>> Get(const Key& key, const Reader& read);

 private:
  struct Entry {
    std::mutex mu;
    std::shared_ptr<const SocketSnapshot> snapshot;
  };
  std::mutex mu_;
  std::map<Key, std::shared_ptr<Entry>> entries_;
};

}  // namespace vantrel::procfs
