// An owned file descriptor: closed when its owner ends, moved but never copied.
//
// Thread-safety: a plain value; one owner at a time.
#pragma once

namespace vantrel {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor now, if there is one.
  void reset() { *this = Fd(); }

 private:
  int fd_ = -1;
};

}  // namespace vantrel
