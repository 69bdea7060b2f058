// A System that stands in for a user who swaps a file for a symbolic link at the last
// moment: on the first open of `name` after the walk's step to it (its first open, with
// O_PATH), or on the first that is no step (without O_PATH), it first puts a link to `target`
// in that name's place, in the folder of the open, and then opens as the system would.
// Everything else is the real system's, with settable identity.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "linux/system.h"

namespace vantrel::testing {

class LinkSwapSystem final : public System {
 public:
  LinkSwapSystem(std::string name, std::string target, uint32_t euid)
      : name_(std::move(name)), target_(std::move(target)), euid_(euid) {}

  uint32_t Getuid() const override { return euid_; }
  uint32_t Geteuid() const override { return euid_; }
  uint32_t Getegid() const override { return 0; }
  int32_t Getpid() const override { return ::getpid(); }
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }

  Result<int> OpenAt(int dirfd, const std::string& name, int flags, mode_t mode) const override {
    if (name == name_ && (opens_++ > 0 || (flags & O_PATH) == 0) && !swapped_.exchange(true)) {
      ::unlinkat(dirfd, name.c_str(), 0);  // the name may not exist yet
      if (::symlinkat(target_.c_str(), dirfd, name.c_str()) != 0) link_failed_ = true;
    }
    return System::OpenAt(dirfd, name, flags, mode);
  }

  // Whether the swap was made, and made well: a test that saw none proves nothing.
  bool swapped() const { return swapped_ && !link_failed_; }

 private:
  const std::string name_, target_;
  const uint32_t euid_;
  mutable std::atomic<int> opens_ = 0;  // of `name`
  mutable std::atomic<bool> swapped_ = false;
  mutable std::atomic<bool> link_failed_ = false;
};

}  // namespace vantrel::testing
