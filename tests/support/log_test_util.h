// Test helpers for the log destinations: Unix sockets bound in a temporary folder
// (support/test_files.h), standing in for the journal and the syslog service, and the lines
// of a log file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace vantrel::testing {

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// A Unix socket bound at a path, of type SOCK_DGRAM or SOCK_STREAM (listening).
class BoundSocket {
 public:
  BoundSocket(const std::string& path, int type) : path_(path), type_(type) {
    fd_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          (type != SOCK_STREAM || ::listen(fd_, 64) == 0);
  }
  ~BoundSocket() { Close(); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  bool ok() const { return ok_; }
  int fd() const { return fd_; }

  // Closes the socket and removes its path: the service has gone away.
  void Close() {
    for (int c : accepted_) ::close(c);
    accepted_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }

  // One datagram, and a descriptor passed with it if any; nothing after `timeout_ms`.
  struct Datagram {
    std::string data;
    int passed_fd = -1;
  };
  std::optional<Datagram> Receive(int timeout_ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    // One buffer for the socket's life: allocating and clearing 4 MiB per datagram costs
    // minutes under the sanitizers when a test receives thousands of them.
    std::vector<char>& buf = receive_buffer_;
    if (buf.empty()) buf.resize(1 << 22);
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) return std::nullopt;
    Datagram d;
    d.data.assign(buf.data(), static_cast<size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        std::memcpy(&d.passed_fd, CMSG_DATA(c), sizeof(int));
      }
    }
    return d;
  }

  // For a stream socket: accepts every pending connection, then reads what all of them
  // have sent until none has more for `quiet_ms`.
  std::string ReadStreams(int quiet_ms = 300) {
    std::string out;
    for (;;) {
      std::vector<pollfd> polls{{fd_, POLLIN, 0}};
      for (int c : accepted_) polls.push_back({c, POLLIN, 0});
      if (::poll(polls.data(), polls.size(), quiet_ms) <= 0) return out;
      std::vector<int> open;
      for (size_t i = 1; i < polls.size(); ++i) {
        if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          char buf[4096];
          ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
          if (n <= 0) {
            ::close(polls[i].fd);
            continue;
          }
          out.append(buf, static_cast<size_t>(n));
        }
        open.push_back(polls[i].fd);
      }
      if (polls[0].revents & POLLIN) {
        open.push_back(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
      }
      accepted_ = open;
    }
  }

 private:
  std::string path_;
  int type_;
  int fd_ = -1;
  bool ok_ = false;
  std::vector<int> accepted_;
  std::vector<char> receive_buffer_;
};

}  // namespace vantrel::testing
