// Test-only: a System on which one folder's file system answers as FUSE does, for machines
// where no FUSE file system can be mounted. It keeps count of every request that would
// reach such a file system, which its daemon might never answer: a status, a read, an
// attribute, an open of it and a look-up within it. Its type, which the mount table tells,
// is none, and neither is a step to it (an O_PATH open), which crosses into the mount without
// a request (as a real FUSE mount shows).
//
// The mount is there from the start, or is put on the folder's name (a file's, too) only
// once the first open of that name has been made, as by a user who mounts there between a
// walk's look at the file and its open. A descriptor opened before then stays on what it
// reached; so does one that reopens it through /proc/self/fd.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <set>
#include <string>

#include "linux/system.h"

namespace vantrel::testing {

class FuseSystem final : public System {
 public:
  enum class Mounted { kFromTheStart, kAfterTheFirstOpen };

  // `folder` and everything in it answer as a FUSE mount there would; the caller is `euid`.
  FuseSystem(std::string folder, uint32_t euid, Mounted when = Mounted::kFromTheStart)
      : folder_(std::move(folder)), euid_(euid), mounted_(when == Mounted::kFromTheStart) {}

  uint32_t Getuid() const override { return euid_; }
  uint32_t Geteuid() const override { return euid_; }
  uint32_t Getegid() const override { return 0; }
  int32_t Getpid() const override { return ::getpid(); }
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }

  Result<std::string> MountType(int fd) const override {
    if (OnFuse(fd)) {
      met_ = true;
      return std::string("fuse.test");
    }
    return System::MountType(fd);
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
    if (dirfd != AT_FDCWD) Touch(dirfd);  // a look-up within
    const int reopened = Reopened(name);
    Result<int> fd = System::OpenAt(dirfd, name, flags, mode);
    if (!fd.ok()) return fd;
    const bool fuse = reopened >= 0 ? OnFuse(reopened) : Reaches(*fd);
    std::lock_guard<std::mutex> lock(mu_);
    fuse_fds_.erase(*fd);  // a number given anew
    if (fuse) {
      fuse_fds_.insert(*fd);
      if ((flags & O_PATH) == 0) ++touched_;  // an open: a request
    }
    return fd;
  }
  MaybeError Close(int fd) const override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      fuse_fds_.erase(fd);
    }
    return System::Close(fd);
  }

  // Whether the type was asked of anything in the folder: a test that met no FUSE file
  // system proves nothing.
  bool met() const { return met_; }
  // The requests to the FUSE file system.
  int touched() const { return touched_; }

 private:
  // N, for "/proc/self/fd/N"; -1 for any other name.
  static int Reopened(const std::string& name) {
    constexpr std::string_view kVia = "/proc/self/fd/";
    if (!name.starts_with(kVia)) return -1;
    int fd = -1;
    const char* end = name.data() + name.size();
    const auto [at, ec] = std::from_chars(name.data() + kVia.size(), end, fd);
    return ec == std::errc() && at == end ? fd : -1;
  }

  // Whether the newly opened `fd` stands in the folder, by the kernel's own name for it, with
  // the mount there by now; the first open there, before the mount, puts it there.
  bool Reaches(int fd) const {
    char where[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), where, sizeof where);
    if (n <= 0) return false;
    const std::string path(where, static_cast<size_t>(n));
    if (path != folder_ && !path.starts_with(folder_ + "/")) return false;
    return mounted_.exchange(true);
  }
  bool OnFuse(int fd) const {
    std::lock_guard<std::mutex> lock(mu_);
    return fuse_fds_.count(fd) != 0;
  }
  void Touch(int fd) const {
    if (OnFuse(fd)) ++touched_;
  }

  const std::string folder_;
  const uint32_t euid_;
  mutable std::atomic<bool> mounted_;
  mutable std::mutex mu_;
  mutable std::set<int> fuse_fds_;
  mutable std::atomic<bool> met_ = false;
  mutable std::atomic<int> touched_ = 0;
};

}  // namespace vantrel::testing
