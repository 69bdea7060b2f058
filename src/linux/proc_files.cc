#include "linux/proc_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantrel::procfs {
namespace {

constexpr size_t kInitialCapacity = size_t{16} * 1024;
// A buffer grown past this goes back to kInitialCapacity at the next read. Long enough that
// the long command lines of ordinary programs (a few tens of KiB) do not make a thread
// allocate anew for each of them.
constexpr size_t kSettleAbove = size_t{256} * 1024;

std::string JoinPath(std::string_view dir, const char* name) {
  std::string p(dir);
  p.push_back('/');
  p.append(name);
  return p;
}

// The layout of one entry returned by getdents64.
struct DirEntryHeader {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
};
// The name starts right after the type byte, at 8 + 8 + 2 + 1 = 19. The size of the struct would
// not do, since it may include tail padding.
constexpr size_t kNameOffset = offsetof(DirEntryHeader, type) + 1;

}  // namespace

// Never shrinks, and resizing keeps the bytes already there, which ReadAt needs when it grows in
// mid-file. From empty, a request for 20000 gives 32768. The memory may move, so earlier pointers
// into it become invalid.
void ReadBuffer::Grow(size_t min_capacity) {
  size_t cap = data_.empty() ? kInitialCapacity : data_.size();
  while (cap < min_capacity) cap *= 2;
  if (cap != data_.size()) data_.resize(cap);
}

void ReadBuffer::Settle() {
  // resize() keeps the memory: only a fresh vector hands it back.
  if (data_.size() > kSettleAbove) std::vector<char>(kInitialCapacity).swap(data_);
  Grow(kInitialCapacity);
}

ReadBuffer& ThreadReadBuffer() {
  thread_local ReadBuffer buf;
  return buf;
}

Result<Fd> OpenDirAt(int dirfd, const char* name, std::string_view path) {
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open " + std::string(path));
  return Fd(fd);
}

Result<Fd> OpenDirNoFollowAt(int dirfd, const char* name, std::string_view path) {
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Error::FromErrno(errno, "open " + std::string(path));
  return Fd(fd);
}

namespace {

constexpr size_t kNoBound = SIZE_MAX - 1;

// Reads up to `bound` bytes of the file, and one more to tell whether there are more (`*cut`).
Result<std::string_view> ReadAt(int dirfd, const char* name, std::string_view dir_path,
                                ReadBuffer& buf, bool short_read_ends, int extra_flags = 0,
                                size_t bound = kNoBound, bool* cut = nullptr) {
  Fd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | extra_flags));
  if (!fd.valid()) return Error::FromErrno(errno, "open " + JoinPath(dir_path, name));
  buf.Settle();
  const size_t want = bound + 1;
  size_t len = 0;
  while (len < want) {
    if (len == buf.capacity()) buf.Grow(len * 2);
    const size_t room = std::min(buf.capacity(), want) - len;
    ssize_t n = ::read(fd.get(), buf.data() + len, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "read " + JoinPath(dir_path, name));
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
    if (short_read_ends && static_cast<size_t>(n) < room) break;
  }
  const bool over = len > bound;
  if (cut) *cut = over;
  return std::string_view(buf.data(), over ? bound : len);
}

}  // namespace

Result<std::string_view> ReadFileAt(int dirfd, const char* name, std::string_view dir_path,
                                    ReadBuffer& buf) {
  return ReadAt(dirfd, name, dir_path, buf, false);
}

Result<std::string_view> ReadFileNoFollowAt(int dirfd, const char* name, std::string_view dir_path,
                                            ReadBuffer& buf) {
  return ReadAt(dirfd, name, dir_path, buf, false, O_NOFOLLOW);
}

Result<std::string_view> ReadSnapshotAt(int dirfd, const char* name, std::string_view dir_path,
                                        ReadBuffer& buf) {
  return ReadAt(dirfd, name, dir_path, buf, true);
}

Result<std::string_view> ReadSnapshotPrefixAt(int dirfd, const char* name,
                                              std::string_view dir_path, ReadBuffer& buf,
                                              size_t bound, bool* cut) {
  return ReadAt(dirfd, name, dir_path, buf, true, 0, std::min(bound, kNoBound), cut);
}

Result<std::string> ReadLinkAt(int dirfd, const char* name, std::string_view dir_path) {
  char target[PATH_MAX];
  ssize_t n = ::readlinkat(dirfd, name, target, sizeof target);
  if (n < 0) return Error::FromErrno(errno, "readlink " + JoinPath(dir_path, name));
  // A target that fills the buffer may have been cut.
  if (static_cast<size_t>(n) == sizeof target) {
    return Error::FromErrno(ENAMETOOLONG, "readlink " + JoinPath(dir_path, name));
  }
  return std::string(target, static_cast<size_t>(n));
}

long ReadDirBatch(int dirfd, char* buf, size_t size) {
  for (;;) {
    long n = ::syscall(SYS_getdents64, dirfd, buf, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -errno;
  }
}

std::string_view DirEntryName(const char* entry, unsigned short* reclen) {
  DirEntryHeader h;
  std::memcpy(&h, entry, sizeof h);
  // A zero length would never advance; the kernel does not write one, but do not loop.
  *reclen = h.reclen < kNameOffset ? static_cast<unsigned short>(kNameOffset) : h.reclen;
  const char* name = entry + kNameOffset;
  // Records are padded after the name's NUL: with a record length of 24, the name "12" is 2 of the
  // 5 bytes left.
  return std::string_view(name, ::strnlen(name, *reclen - kNameOffset));
}

}  // namespace vantrel::procfs
