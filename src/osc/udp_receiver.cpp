#include "osc/udp_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace ondula::osc {
namespace {

// Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is ever cut.
constexpr std::size_t kBufferSize = 65536;
// Room for bursts while the receive thread is descheduled; the kernel may grant less.
constexpr int kReceiveBufferBytes = 1 << 20;

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void set_cloexec_nonblock(int fd, bool nonblock) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  if (nonblock) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int open_socket() {
#ifdef SOCK_CLOEXEC
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw_errno("socket");
#else
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) throw_errno("socket");
  set_cloexec_nonblock(fd, false);
#endif
  return fd;
}

}  // namespace

UdpReceiver::UdpReceiver(const std::string& ip, std::int64_t port) {
  if (port < 0 || port > 65535) throw std::out_of_range("bind(): port must be 0-65535.");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + ip);
  }

  fd_ = open_socket();
  try {
    // No SO_REUSEADDR: a port held by another socket must fail with EADDRINUSE.
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      throw_errno("bind");
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
      throw_errno("getsockname");
    }
    port_ = ntohs(bound.sin_port);

    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw_errno("pipe");
    wake_read_ = pipe_fds[0];
    wake_write_ = pipe_fds[1];
    set_cloexec_nonblock(wake_read_, true);
    set_cloexec_nonblock(wake_write_, true);
  } catch (...) {
    const int saved = errno;
    ::close(fd_);
    if (wake_read_ >= 0) ::close(wake_read_);
    if (wake_write_ >= 0) ::close(wake_write_);
    errno = saved;
    throw;
  }
  buffer_.resize(kBufferSize);
}

UdpReceiver::~UdpReceiver() {
  ::close(fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void UdpReceiver::wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing else can fail here that matters.
  while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
  }
}

bool UdpReceiver::receive(Datagram& out) {
  return receive(out, std::chrono::milliseconds(-1)) == Received::datagram;
}

UdpReceiver::Received UdpReceiver::receive(Datagram& out, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout.count() < 0;
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
  for (;;) {
    int wait_ms = -1;
    if (!forever) {
      const auto left = deadline - Clock::now();
      wait_ms = left.count() <= 0
                    ? 0
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    pollfd fds[2] = {{wake_read_, POLLIN, 0}, {fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    // The wake byte stays in the pipe, so later calls return false at once.
    if (fds[0].revents != 0) return Received::woken;
    if (ready == 0) return Received::timed_out;
    if (fds[1].revents == 0) continue;

    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) {
        continue;
      }
      throw_errno("recvfrom");
    }
    out.bytes.assign(buffer_.begin(), buffer_.begin() + n);
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    out.sender_ip = text;
    out.sender_address = ntohl(from.sin_addr.s_addr);
    out.sender_port = ntohs(from.sin_port);
    return Received::datagram;
  }
}

}  // namespace ondula::osc
