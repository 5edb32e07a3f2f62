#pragma once

// A UDP receiver on 127.0.0.1 and a free port, for tests that watch what the program publishes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace ondula::test {

class UdpReceiver {
 public:
  UdpReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~UdpReceiver() { ::close(fd_); }
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  int port() const { return port_; }
  int fd() const { return fd_; }

  // The OSC address of each datagram that arrives within `timeout_ms` (waits for the first).
  std::vector<std::string> addresses(int timeout_ms) {
    std::vector<std::string> out;
    pollfd pfd{fd_, POLLIN, 0};
    while (::poll(&pfd, 1, out.empty() ? timeout_ms : 0) > 0) {
      char buf[2048];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      out.emplace_back(buf, ::strnlen(buf, static_cast<std::size_t>(n)));
    }
    return out;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace ondula::test
