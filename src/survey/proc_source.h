// The process-information source: what the program needs from the operating system about
// processes, behind an interface so that tests can use fixture trees or fakes.
//
// Every failure is an Error whose kind tells permission denied, does not exist (the process
// ended: ENOENT or ESRCH) and other failures apart.
//
// Thread-safety: List and SendSignal may be called from any thread. A ProcReader belongs to
// the one thread that builds a record; different readers may be used concurrently.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace vantrel {

// One process as listed. `start_ticks` (field 22 of stat) is recorded when the process's
// stat is read, so that a later signal can make sure it reaches the very process that was
// scanned; it is written only by the thread that builds the process's record.
struct ProcHandle {
  int32_t pid = 0;
  std::optional<uint64_t> start_ticks;
};

// One end of a connection as the socket tables give it.
struct ConnAddr {
  std::string ip;  // address text; empty for none
  uint32_t port = 0;
};

// The source's connection entry for one socket of one process.
struct ConnectionStat {
  uint32_t fd = 0;
  uint32_t family = 0;  // 1 Unix-domain, 2 IPv4, 10 IPv6
  uint32_t type = 0;    // socket type: 1 stream, 2 datagram, ...
  ConnAddr laddr;
  ConnAddr raddr;
  std::string status;
  std::vector<int32_t> uids;
  int32_t pid = 0;
};

// Reads the items of one process's record. Readers may read a file once and answer several
// items from it.
class ProcReader {
 public:
  virtual ~ProcReader() = default;
  virtual Result<std::array<uint32_t, 4>> Uids() = 0;  // real, effective, saved, filesystem
  virtual Result<std::array<uint32_t, 4>> Gids() = 0;
  // On failure the record keeps an empty list.
  virtual Result<std::vector<uint32_t>> Groups() = 0;
  virtual Result<std::string> Cmdline() = 0;  // arguments joined by single blanks
  virtual Result<std::string> Name() = 0;
  virtual Result<std::string> Exe() = 0;
  virtual Result<int64_t> CreateTimeMs() = 0;  // milliseconds since the epoch, whole seconds
  virtual Result<std::vector<ConnectionStat>> Connections() = 0;
};

class ProcSource {
 public:
  virtual ~ProcSource() = default;

  // Every live process, in ascending PID order. Fails only when the process list itself
  // cannot be read.
  virtual Result<std::vector<std::shared_ptr<ProcHandle>>> List() = 0;

  // Opens the reads of one process. A process that has ended gives a does-not-exist error.
  virtual Result<std::unique_ptr<ProcReader>> Open(ProcHandle& proc) = 0;

  // Delivers signal `sig` to the process behind `proc`, and only to it. A process that no
  // longer exists (or that is no longer the one that was scanned) gives a does-not-exist
  // error (ESRCH).
  virtual MaybeError SendSignal(const ProcHandle& proc, int64_t sig) = 0;
};

}  // namespace vantrel
