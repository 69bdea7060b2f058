// Reading the process file system with plain system calls.
//
// Files are read whole into a `ReadBuffer` that keeps its memory between reads and grows
// on demand, so the steady state of a scan allocates nothing per file. A buffer that one long
// read grew goes back to its usual size at the next read: a process can make one file of its
// folder long at will (its command line), and that must not cost every later read of the
// thread, nor the run, that memory. Reads are made
// relative to a directory descriptor: for a process's folder this pins every read to the
// process that was opened (a read after it ended fails instead of reaching a newcomer).
//
// Errors are Errors from the system error number ("<verb> <path>: <system text>"), so their
// kind tells permission denied and does not exist (ENOENT, ESRCH) apart from the rest.
//
// Thread-safety: a ReadBuffer belongs to one thread; `ThreadReadBuffer` gives each thread
// its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "linux/fd.h"

namespace vantrel::procfs {

class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  char* data() { return data_.data(); }
  size_t capacity() const { return data_.size(); }
  void Grow(size_t min_capacity);
  // Makes the buffer its usual size again when a long read grew it far beyond, and at least
  // that size: the start of every read. Views of earlier reads become invalid.
  void Settle();

 private:
  std::vector<char> data_;
};

// The calling thread's buffer. Only one read may use it at a time: callers copy or parse
// what they need before the next read.
ReadBuffer& ThreadReadBuffer();

// Opens `name` relative to `dirfd` as a directory. `path` names it in error texts.
Result<Fd> OpenDirAt(int dirfd, const char* name, std::string_view path);

// As OpenDirAt, refusing a symbolic link in place of the folder (ELOOP or ENOTDIR).
Result<Fd> OpenDirNoFollowAt(int dirfd, const char* name, std::string_view path);

// Reads the whole file `name` under `dirfd` into `buf`; the view is valid until the next
// use of `buf`. `dir_path` and `name` make the error text.
Result<std::string_view> ReadFileAt(int dirfd, const char* name, std::string_view dir_path,
                                    ReadBuffer& buf);

// As ReadFileAt, for a file the kernel makes whole on every read and hands out as far as the
// buffer holds (a process's status, stat, cmdline and comm): a read that leaves room in the
// buffer has reached the end, so the empty read that would confirm it is left out (three
// system calls of the fifteen a record takes). Files that come a page at a time, such as the
// socket tables, must be read with ReadFileAt.
Result<std::string_view> ReadSnapshotAt(int dirfd, const char* name, std::string_view dir_path,
                                        ReadBuffer& buf);

// The most of a process's command line that is read, and what no command line that the
// kernel made can exceed: the arguments and the environment of a program it starts are
// capped at 6 MiB together (three quarters of the 8 MiB stack default, whatever the stack
// limit says), and /proc/PID/cmdline ends within that area. Only a process that moved its
// command line elsewhere in its own memory (prctl PR_SET_MM) shows more, up to gigabytes
// that would cost every run reading them as much memory: past the bound it is cut.
inline constexpr size_t kCommandLineBound = size_t{6} << 20;

// As ReadSnapshotAt, reading at most `bound` bytes: `*cut` tells whether the file holds more,
// which are left unread.
Result<std::string_view> ReadSnapshotPrefixAt(int dirfd, const char* name,
                                              std::string_view dir_path, ReadBuffer& buf,
                                              size_t bound, bool* cut);

// As ReadFileAt, refusing a symbolic link in place of the file (ELOOP): for files read only
// from a process's own folder.
Result<std::string_view> ReadFileNoFollowAt(int dirfd, const char* name, std::string_view dir_path,
                                            ReadBuffer& buf);

// The target of the symbolic link `name` under `dirfd`, exactly as it reads, through a buffer
// of its own of a link's most (PATH_MAX): the kernel shows no longer target of a process's
// links (ENAMETOOLONG), and a longer one anywhere else counts as too long as well.
Result<std::string> ReadLinkAt(int dirfd, const char* name, std::string_view dir_path);

// Calls fn(name) for every entry of the open directory `dirfd` except "." and "..". The
// name is followed by a NUL in memory, so name.data() may be handed to system calls.
// Returns the error of a failed listing (entries already passed to fn stay passed).
template <class F>
MaybeError ForEachDirEntry(int dirfd, std::string_view dir_path, F&& fn);

// Implementation detail of ForEachDirEntry: one batch of raw entries, or 0 at the end.
// Negative: minus the error number.
long ReadDirBatch(int dirfd, char* buf, size_t size);
std::string_view DirEntryName(const char* entry, unsigned short* reclen);

template <class F>
MaybeError ForEachDirEntry(int dirfd, std::string_view dir_path, F&& fn) {
  alignas(8) char batch[8192];
  for (;;) {
    long n = ReadDirBatch(dirfd, batch, sizeof batch);
    if (n < 0) return Error::FromErrno(static_cast<int>(-n), "read " + std::string(dir_path));
    if (n == 0) return std::nullopt;
    for (long off = 0; off < n;) {
      unsigned short reclen = 0;
      std::string_view name = DirEntryName(batch + off, &reclen);
      off += reclen;
      if (name == "." || name == "..") continue;
      fn(name);
    }
  }
}

}  // namespace vantrel::procfs
