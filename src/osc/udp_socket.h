#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ondula::osc {

// One unconnected IPv4 UDP socket, close-on-exec, for sending only.
//
// Sends never block for long: the socket is non-blocking, and when the kernel's send buffer is
// full a call waits at most kMaxWait in all for room, then gives up on what is left. The buffer
// fills when the network drains more slowly than a tick sends, or when the target sits on the
// local network and does not answer address resolution: its datagrams then wait there for
// about 3 s, and a blocking send would hold the window that long.
class UdpSocket {
 public:
  static constexpr std::chrono::milliseconds kMaxWait{20};

  // Throws std::system_error when the system refuses a socket.
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int fd() const { return fd_; }

  // Sends one datagram. Returns false when the system refuses it or has no room within kMaxWait.
  bool send_to(const sockaddr_in& to, std::span<const std::uint8_t> datagram) const;

  // Sends every datagram to `to`, in order, with as few sendmmsg calls as the kernel allows
  // (one per kMaxBatch datagrams when none fails). `sent[i]` tells whether datagram i went out:
  // a refused datagram is skipped and the rest still go; what has found no room within kMaxWait
  // is lost.
  static constexpr std::size_t kMaxBatch = 1024;  // the kernel's UIO_MAXIOV
  void send_batch(const sockaddr_in& to, std::span<const std::span<const std::uint8_t>> datagrams,
                  std::span<bool> sent) const;

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  // Waits until the socket can take a datagram; false once `deadline` has passed.
  bool wait_writable(Deadline deadline) const;

  int fd_ = -1;
};

}  // namespace ondula::osc
