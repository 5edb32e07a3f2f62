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

UdpSocket::UdpSocket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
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
  for (;;) {
    const ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(deadline)) continue;
    return false;
  }
}

void UdpSocket::send_batch(const sockaddr_in& to,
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
  std::size_t next = 0;
  while (next < total) {
    const std::size_t count = std::min(total - next, kMaxBatch);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& d = datagrams[next + i];
      iov[i] = {const_cast<std::uint8_t*>(d.data()), d.size()};
      msgs[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
      msgs[i].msg_hdr.msg_namelen = sizeof to;
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::sendmmsg(fd_, msgs.data(), static_cast<unsigned>(count), 0);
    if (n > 0) {
      std::fill_n(sent.begin() + static_cast<std::ptrdiff_t>(next), n, true);
      next += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_writable(deadline)) continue;
      break;  // no room in time: the rest is lost, as `sent` says
    } else {
      // The first datagram of this call was refused: it is lost, the others still go.
      sent[next] = false;
      ++next;
    }
  }
}

}  // namespace ondula::osc
