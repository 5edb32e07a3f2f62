#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ondula::osc {

struct Datagram {
  std::vector<std::uint8_t> bytes;
  std::string sender_ip;
  std::uint32_t sender_address = 0;  // the same, in host byte order
  int sender_port = 0;
};

// A UDP socket bound to one IPv4 address, receiving datagrams on one thread.
//
// Thread rules: receive() is called by one thread at a time; wake() may be called from any
// thread, also while receive() blocks. The destructor must not run while receive() does.
class UdpReceiver {
 public:
  // Binds to `ip` ("0.0.0.0" for every interface) and `port` (0: any free port). Throws
  // std::system_error carrying errno when the socket or the bind fails (EADDRINUSE for a port
  // in use), std::out_of_range for a port outside 0..65535 and std::invalid_argument for an
  // address that is not a dotted IPv4 address. Nothing stays open after a failure.
  UdpReceiver(const std::string& ip, std::int64_t port);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // The port actually bound (differs from the constructor's only for port 0).
  int port() const { return port_; }
  int fd() const { return fd_; }

  // Waits for the next datagram. Returns false, without touching `out`, once wake() was called
  // (now or earlier). Throws std::system_error when waiting or reading fails.
  bool receive(Datagram& out);

  // The same, giving up after `timeout` without a datagram.
  enum class Received { datagram, woken, timed_out };
  Received receive(Datagram& out, std::chrono::milliseconds timeout);

  // Ends every current and later receive(). Safe from any thread, any number of times.
  void wake();

 private:
  int fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  int port_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace ondula::osc
