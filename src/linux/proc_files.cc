/*
 * Wraps openat, read, readlinkat and getdents64 so that failures come back as errors naming the
 * path. The three file readers only choose arguments for ReadAt, which fills the caller's
 * ReadBuffer and returns a view into it, so the next use of that buffer ends the view. Listing a
 * directory takes two steps: ReadDirBatch fetches raw records, then DirEntryName decodes them one
 * by one.
 */
#include "linux/proc_files.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace vantrel::procfs {
namespace {

constexpr size_t kInitialCapacity = size_t{16} * 1024;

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

Result<std::string_view> ReadAt(int dirfd, const char* name, std::string_view dir_path,
                                ReadBuffer& buf, bool short_read_ends, int extra_flags = 0) {
  Fd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | extra_flags));
  if (!fd.valid()) return Error::FromErrno(errno, "open " + JoinPath(dir_path, name));
  buf.Grow(kInitialCapacity);
  size_t len = 0;
  for (;;) {
    // A read with no room left would return 0 and pass for the end of the file, so the buffer
    // grows first.
    if (len == buf.capacity()) buf.Grow(len * 2);
    ssize_t n = ::read(fd.get(), buf.data() + len, buf.capacity() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "read " + JoinPath(dir_path, name));
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
    // A read that fills the buffer exactly proves nothing about the end, so even a snapshot then
    // goes round again.
    if (short_read_ends && len < buf.capacity()) break;
  }
  return std::string_view(buf.data(), len);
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

Result<std::string_view> ReadLinkAt(int dirfd, const char* name, std::string_view dir_path,
                                    ReadBuffer& buf) {
  buf.Grow(kInitialCapacity);
  for (;;) {
    ssize_t n = ::readlinkat(dirfd, name, buf.data(), buf.capacity());
    if (n < 0) return Error::FromErrno(errno, "readlink " + JoinPath(dir_path, name));
    // A target that fills the buffer may have been cut: read it again with more room.
    if (static_cast<size_t>(n) < buf.capacity()) {
      // readlinkat writes no terminating NUL; only the length marks the end.
      return std::string_view(buf.data(), static_cast<size_t>(n));
    }
    buf.Grow(buf.capacity() * 2);
  }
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
