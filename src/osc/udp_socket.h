#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ondula::osc {

// One IPv4 UDP socket, close-on-exec, for sending only, bound to a port of its own from the
// start, so that aiming it never changes the port its datagrams come from.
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

  // Lets the socket send to broadcast addresses (SO_BROADCAST) and keeps its multicast on the
  // local network (TTL 1). False when the system refuses either.
  bool allow_broadcast() const;

  // The error of the last datagram lost since the last call (errno; EAGAIN for one that found
  // no room in time), or 0 when none was. Any thread.
  int take_error() const { return last_error_.exchange(0, std::memory_order_relaxed); }

  // Sends one datagram. Returns false when the system refuses it or has no room within kMaxWait.
  bool send_to(const sockaddr_in& to, std::span<const std::uint8_t> datagram) const;

  // Connects the socket to `to` afresh (route and source address chosen now), so that
  // send_batch without an address skips the kernel's route lookup for each datagram. False when
  // the system refuses (no route, a broadcast address) or the socket has no port of its own: it
  // is then unconnected, and sends need the address. Sends with an address go where they say either
  // way. An aimed socket is told of the "port unreachable" its target's host sends back: the send
  // after one fails with ECONNREFUSED, and every send here then tries the datagram a second time.
  // One thread at a time aims a socket and sends through it without an address (the sender's
  // ticks); sends with an address may come from any thread meanwhile.
  bool aim(const sockaddr_in& to) const;
  // Undoes aim(): the socket hears of no further refusal.
  void unaim() const;

  // Sends every datagram to `to` (nullptr: where the socket is aimed), in order, with as few
  // sendmmsg calls as the kernel allows (one per kMaxBatch datagrams when none fails). `sent[i]`
  // tells whether datagram i went out: a refused datagram is skipped and the rest still go; what
  // has found no room within kMaxWait is lost. False when any call took fewer datagrams than it
  // was given (a refusal, or a full buffer).
  static constexpr std::size_t kMaxBatch = 1024;  // the kernel's UIO_MAXIOV
  bool send_batch(const sockaddr_in* to, std::span<const std::span<const std::uint8_t>> datagrams,
                  std::span<bool> sent) const;

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  // Waits until the socket can take a datagram; false once `deadline` has passed.
  bool wait_writable(Deadline deadline) const;

  int fd_ = -1;
  bool own_port_ = false;
  mutable std::atomic<int> last_error_{0};  // bound to a port by its number: aim() keeps it
};

}  // namespace ondula::osc
