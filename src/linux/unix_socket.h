// Local (Unix-domain) sockets, the way to the journal and to the syslog service.
//
// A path that is empty or does not fit a socket address reaches nothing. Every send is made
// with MSG_NOSIGNAL, so that a peer that went away fails the send instead of ending the run,
// and is retried when interrupted.
//
// Thread-safety: every function may be called from many threads at once; a socket is the
// caller's to share or not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantrel {

enum class SocketKind { kDatagram, kStream };

// A socket of `kind` connected to `path`, closed on exec; -1 when none could be had.
int ConnectUnixSocket(const std::string& path, SocketKind kind);

// Whether a datagram socket connects to `path`; the socket is closed again.
bool UnixSocketReachable(const std::string& path);

// A datagram socket bound and connected to nothing, closed on exec; -1 when none could be had.
int OpenDatagramSocket();

enum class DatagramSent {
  kSent,
  kTooLarge,  // longer than one datagram (EMSGSIZE) or the socket's buffer (ENOBUFS)
  kFailed,    // the path does not fit, or any other failure
};

// Sends `data` as one datagram from the unconnected socket `fd` to `path`.
DatagramSent SendDatagramTo(int fd, const std::string& path, std::string_view data);

// Sends `data` from `fd` to `path` as a sealed memory file named `name`, passed alone in an
// empty datagram: the form in which the journal takes an entry too large for a datagram. The
// seals keep the sender from changing the file while the receiver reads it.
bool SendSealedMemoryFileTo(int fd, const std::string& path, std::string_view data,
                            const char* name);

// One send(2) on the connected socket `fd`: the number of bytes taken, which a stream socket
// may leave short. The error carries the system's error number (EMSGSIZE for a datagram too
// large for the socket).
Result<size_t> SendOnSocket(int fd, std::string_view data);

// The send buffer size of `fd` (SO_SNDBUF); nothing when it cannot be had.
std::optional<int> SendBufferSize(int fd);

}  // namespace vantrel
