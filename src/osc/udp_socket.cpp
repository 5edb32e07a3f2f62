#include "osc/udp_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace ondula::osc {

namespace {

sockaddr_in any_address(std::uint16_t port) {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port);
  return any;
}

// Binds `fd` to a free port by its number. Only a port bound by number outlives the undoing of a
// connection (one the kernel picked at bind or at the first send is given back), and a target
// should see its datagrams come from one port. The number is one the kernel picks for a probe;
// another program may take it before us, hence the retries.
bool bind_own_port(int fd) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (probe < 0) return false;
    sockaddr_in picked = any_address(0);
    socklen_t len = sizeof picked;
    const bool found =
        ::bind(probe, reinterpret_cast<const sockaddr*>(&picked), sizeof picked) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&picked), &len) == 0;
    ::close(probe);
    if (!found) return false;
    const sockaddr_in own = any_address(ntohs(picked.sin_port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0) return true;
    if (errno != EADDRINUSE) return false;
  }
  return false;
}

}  // namespace

UdpSocket::UdpSocket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // Without a port of its own the socket still sends, from the port its first send takes; it is
  // only never aimed.
  own_port_ = bind_own_port(fd_);
}

bool UdpSocket::allow_broadcast() const {
  const int on = 1;
  const unsigned char ttl = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
         ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
}

bool UdpSocket::aim(const sockaddr_in& to) const {
  if (!own_port_) return false;
  // Undone first, so that the source address is chosen again: a connection keeps the one it
  // was made with, where the network may have changed since.
  unaim();
  return ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

void UdpSocket::unaim() const {
  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  (void)::connect(fd_, &unspec, sizeof unspec);  // undoing a UDP connection always succeeds
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpSocket::wait_writable(Deadline deadline) const {
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return false;
    pollfd p{fd_, POLLOUT, 0};
    const int r =
        ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    if (r > 0) return (p.revents & POLLOUT) != 0;
    if (r == 0 || errno != EINTR) return false;
  }
}

bool UdpSocket::send_to(const sockaddr_in& to, std::span<const std::uint8_t> datagram) const {
  const Deadline deadline = std::chrono::steady_clock::now() + kMaxWait;
  bool retried = false;
  for (;;) {
    const ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (wait_writable(deadline)) continue;
      last_error_.store(EAGAIN, std::memory_order_relaxed);
      return false;
    }
    // A refusal an earlier datagram brought back (an aimed socket's "port unreachable") is
    // given once and gone: the same datagram then goes. Any other error is the datagram's own.
    if (errno != ECONNREFUSED || retried) {
      last_error_.store(errno, std::memory_order_relaxed);
      return false;
    }
    retried = true;
  }
}

bool UdpSocket::send_batch(const sockaddr_in* to,
                           std::span<const std::span<const std::uint8_t>> datagrams,
                           std::span<bool> sent) const {
  const std::size_t total = datagrams.size();
  std::fill(sent.begin(), sent.end(), false);
  // Kept by each sending thread: a tick sends its datagrams in dozens of slices, each of which
  // would otherwise allocate and clear headers of its own. Fields never written stay zero.
  thread_local std::vector<iovec> iov;
  thread_local std::vector<mmsghdr> msgs;
  if (iov.size() < std::min(total, kMaxBatch)) {
    iov.resize(std::min(total, kMaxBatch));
    msgs.resize(iov.size());
  }
  const Deadline deadline = std::chrono::steady_clock::now() + kMaxWait;
  bool smooth = true;
  bool retried = false;  // the datagram at `next` has been refused once
  std::size_t next = 0;
  while (next < total) {
    const std::size_t count = std::min(total - next, kMaxBatch);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& d = datagrams[next + i];
      iov[i] = {const_cast<std::uint8_t*>(d.data()), d.size()};
      msgs[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(to);
      msgs[i].msg_hdr.msg_namelen = to ? sizeof *to : 0;
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::sendmmsg(fd_, msgs.data(), static_cast<unsigned>(count), 0);
    if (n != static_cast<int>(count)) smooth = false;
    if (n > 0) {
      std::fill_n(sent.begin() + static_cast<std::ptrdiff_t>(next), n, true);
      next += static_cast<std::size_t>(n);
      retried = false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_writable(deadline)) continue;
      last_error_.store(EAGAIN, std::memory_order_relaxed);
      break;  // no room in time: the rest is lost, as `sent` says
    } else if (errno == ECONNREFUSED && !retried) {
      retried = true;  // as in send_to: a refusal brought back by an earlier datagram
    } else {
      // The first datagram of this call was refused: it is lost, the others still go.
      last_error_.store(errno, std::memory_order_relaxed);
      sent[next] = false;
      ++next;
      retried = false;
    }
  }
  return smooth;
}

}  // namespace ondula::osc
