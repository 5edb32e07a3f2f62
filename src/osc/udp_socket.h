#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ondula::osc {

// One unconnected IPv4 UDP socket, close-on-exec, for sending only.
class UdpSocket {
 public:
  // Throws std::system_error when the system refuses a socket.
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int fd() const { return fd_; }

  // Sends one datagram. Returns false when the system refuses it.
  bool send_to(const sockaddr_in& to, std::span<const std::uint8_t> datagram) const;

  // Sends every datagram to `to`, in order, with as few sendmmsg calls as the kernel allows
  // (one per kMaxBatch datagrams when none fails). `sent[i]` tells whether datagram i went out:
  // a refused datagram is skipped and the rest still go.
  static constexpr std::size_t kMaxBatch = 1024;  // the kernel's UIO_MAXIOV
  void send_batch(const sockaddr_in& to, std::span<const std::span<const std::uint8_t>> datagrams,
                  std::span<bool> sent) const;

 private:
  int fd_ = -1;
};

}  // namespace ondula::osc
