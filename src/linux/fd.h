// An owned file descriptor: closed when its owner ends, moved but never copied.
//
// A descriptor opened through a `System` (linux/system.h) is closed through it as well,
// so that a test that fakes the opens sees every close; any other is closed with close(2).
//
// Thread-safety: a plain value; one owner at a time.
#pragma once

#include <functional>

#include "common/error.h"

namespace vantrel {

class System;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // Closed through `sys`, which must outlive the descriptor.
  Fd(int fd, const System& sys) : fd_(fd), sys_(&sys) {}
  Fd(Fd&& other) noexcept : fd_(other.release()), sys_(other.sys_) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor now, if there is one.
  void reset() { *this = Fd(); }
  // Closes the descriptor now, if there is one, and tells what the close reported: the
  // descriptor is gone whatever that was, so a failure is never retried.
  MaybeError Close();

 private:
  int fd_ = -1;
  const System* sys_ = nullptr;  // none: close(2)
};

// Whether `fd` is an open descriptor of this process.
bool DescriptorOpen(int fd);

// The highest number N such that at least `reserve` of the descriptor numbers in [N, limit)
// are free by `in_use`; 0 when the whole range has fewer free numbers. A process hands out
// the lowest free number first and refuses numbers at or above its limit, so descriptors
// held below N leave `reserve` numbers for later opens, whatever numbers the process was
// started with already taken.
int DescriptorFloor(int limit, int reserve, const std::function<bool(int)>& in_use);

// DescriptorFloor of this process now: under its soft limit of open files, by the numbers
// open at the moment of the call. 0 when the limit cannot be read.
int OpenFilesFloor(int reserve);

}  // namespace vantrel
