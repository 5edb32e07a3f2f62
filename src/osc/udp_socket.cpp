#include "osc/udp_socket.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace ondula::osc {

UdpSocket::UdpSocket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpSocket::send_to(const sockaddr_in& to, std::span<const std::uint8_t> datagram) const {
  for (;;) {
    const ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n >= 0) return true;
    if (errno != EINTR) return false;
  }
}

void UdpSocket::send_batch(const sockaddr_in& to,
                           std::span<const std::span<const std::uint8_t>> datagrams,
                           std::span<bool> sent) const {
  const std::size_t total = datagrams.size();
  std::fill(sent.begin(), sent.end(), false);
  std::vector<iovec> iov(std::min(total, kMaxBatch));
  std::vector<mmsghdr> msgs(iov.size());
  std::size_t next = 0;
  while (next < total) {
    const std::size_t count = std::min(total - next, kMaxBatch);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& d = datagrams[next + i];
      iov[i] = {const_cast<std::uint8_t*>(d.data()), d.size()};
      msgs[i] = {};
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
    } else {
      // The first datagram of this call was refused: it is lost, the others still go.
      sent[next] = false;
      ++next;
    }
  }
}

}  // namespace ondula::osc
