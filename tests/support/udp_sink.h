#pragma once

// Test helper: a real UDP receiver on 127.0.0.1 with a port chosen by the system, and a minimal
// reading of the float-only OSC messages this program sends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondula::testing {

class UdpSink {
 public:
  // `port` 0: one the system chooses.
  explicit UdpSink(int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    // Room for a whole publishing tick: forced past rmem_max where allowed (root), else asked.
    int big = 32 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpSink() { ::close(fd_); }
  UdpSink(const UdpSink&) = delete;
  UdpSink& operator=(const UdpSink&) = delete;

  int port() const { return port_; }
  // To send from the sink's own port, so that an answer comes back to it.
  int fd() const { return fd_; }

  // The next datagram, or nothing after `timeout_ms`.
  std::optional<std::vector<std::uint8_t>> receive(int timeout_ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    std::vector<std::uint8_t> buf(65536);
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

  // Every datagram that arrives until none comes for `quiet_ms`.
  std::vector<std::vector<std::uint8_t>> drain(int quiet_ms = 200) {
    std::vector<std::vector<std::uint8_t>> out;
    while (auto d = receive(quiet_ms))
      out.push_back(std::move(*d));
    return out;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Address, type tags (without the comma) and the 'f' arguments of one message.
struct FloatMessage {
  std::string address;
  std::string tags;
  std::vector<float> args;
};

inline FloatMessage read_float_message(const std::vector<std::uint8_t>& d) {
  auto read_string = [&](std::size_t& pos) {
    const auto* begin = reinterpret_cast<const char*>(d.data() + pos);
    const std::size_t len = ::strnlen(begin, d.size() - pos);
    std::string s(begin, len);
    pos += (len + 4) & ~std::size_t{3};
    return s;
  };
  FloatMessage m;
  std::size_t pos = 0;
  m.address = read_string(pos);
  std::string tags = read_string(pos);
  m.tags = tags.empty() ? "" : tags.substr(1);
  for (char t : m.tags) {
    if (t != 'f' || pos + 4 > d.size()) throw std::runtime_error("not a float message");
    const std::uint32_t bits = (std::uint32_t{d[pos]} << 24) | (std::uint32_t{d[pos + 1]} << 16) |
                               (std::uint32_t{d[pos + 2]} << 8) | std::uint32_t{d[pos + 3]};
    m.args.push_back(std::bit_cast<float>(bits));
    pos += 4;
  }
  return m;
}

}  // namespace ondula::testing
