// Test-only: a System on which one folder's file system answers as FUSE does, for machines
// where no FUSE file system can be mounted. It keeps count of every request that would
// reach such a file system beyond the question of its type (a status, a read, an attribute,
// an open within it), so that a test can tell that nothing there was looked at.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "linux/system.h"

namespace vantrel::testing {

class FuseSystem final : public System {
 public:
  // `folder` and everything in it answer as a FUSE mount there would; the caller is `euid`.
  FuseSystem(std::string folder, uint32_t euid) : folder_(std::move(folder)), euid_(euid) {}

  uint32_t Getuid() const override { return euid_; }
  uint32_t Geteuid() const override { return euid_; }
  uint32_t Getegid() const override { return 0; }
  int32_t Getpid() const override { return ::getpid(); }
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }

  Result<int64_t> FileSystemType(int fd) const override {
    if (OnFuse(fd)) {
      met_ = true;
      return int64_t{0x65735546};
    }
    return System::FileSystemType(fd);
  }
  Result<struct stat> Stat(int fd) const override {
    Touch(fd);
    return System::Stat(fd);
  }
  Result<size_t> Read(int fd, char* buf, size_t size) const override {
    Touch(fd);
    return System::Read(fd, buf, size);
  }
  Result<std::string> ReadAttribute(int fd, const std::string& name) const override {
    Touch(fd);
    return System::ReadAttribute(fd, name);
  }
  Result<int> OpenAt(int dirfd, const std::string& name, int flags, mode_t mode) const override {
    if (dirfd != AT_FDCWD) Touch(dirfd);
    return System::OpenAt(dirfd, name, flags, mode);
  }

  // Whether the type was asked of anything in the folder: a test that met no FUSE file
  // system proves nothing.
  bool met() const { return met_; }
  // The requests to the FUSE file system beyond its type.
  int touched() const { return touched_; }

 private:
  // Where `fd` stands, by the kernel's own name for it.
  bool OnFuse(int fd) const {
    char where[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), where, sizeof where);
    if (n <= 0) return false;
    const std::string path(where, static_cast<size_t>(n));
    return path == folder_ || path.starts_with(folder_ + "/");
  }
  void Touch(int fd) const {
    if (OnFuse(fd)) ++touched_;
  }

  const std::string folder_;
  const uint32_t euid_;
  mutable std::atomic<bool> met_ = false;
  mutable std::atomic<int> touched_ = 0;
};

}  // namespace vantrel::testing
