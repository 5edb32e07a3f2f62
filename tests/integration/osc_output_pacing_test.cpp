// The output against a receiver as a real controller is: the kernel's default socket buffer, one
// datagram at a time, some work on each. A tick of thousands of datagrams in one burst overflows
// such a buffer; the default slices must not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/backend.h"
#include "osc/decoder.h"

namespace ondula {
namespace {

using namespace std::chrono_literals;

// Reads and decodes each datagram, then works on it a few microseconds as a controller does
// (a universe update): about 150,000 datagrams a second at most, far fewer than loopback can
// deliver in a burst.
class PacedReceiver {
 public:
  static constexpr auto kWorkPerDatagram = 5us;

  PacedReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~PacedReceiver() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  int buffer_bytes() const {
    int v = 0;
    socklen_t len = sizeof v;
    ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &v, &len);
    return v;
  }
  std::uint64_t messages() const { return messages_; }

  // Waits until nothing has arrived for `quiet`.
  void settle(std::chrono::milliseconds quiet) const {
    for (std::uint64_t seen = ~0ull; seen != messages_.load();) {
      seen = messages_.load();
      std::this_thread::sleep_for(quiet);
    }
  }

  // The kernel's count of datagrams it dropped for this socket (the last column of
  // /proc/net/udp), or -1 when the socket is not listed.
  long drops() const {
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port_);
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
      std::istringstream in(line);
      std::string slot, address, last;
      in >> slot >> address;
      if (address != local) continue;
      for (std::string field; in >> field;)
        last = field;
      return std::stol(last);
    }
    return -1;
  }

 private:
  void run() {
    std::vector<std::uint8_t> buf(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      const auto decoded = osc::decode_packet({buf.data(), static_cast<std::size_t>(n)});
      const auto until = std::chrono::steady_clock::now() + kWorkPerDatagram;
      while (std::chrono::steady_clock::now() < until) {
      }
      messages_ += decoded.messages.size();
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> messages_{0};
  std::thread thread_;
};

void route(Backend& b, int n) {
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= n; ++i)
    targets.push_back(
        {{"type", "osc"}, {"path", "/devicephase/" + std::to_string(i) + "/INTENSITY/DIMMER"}});
  b.set_attributes({{"DIMMER", targets}});
  b.set_param_for_attr("DIMMER", "phase_spread", 1.0);
  b.set_visualizer_paused(false);
}

TEST(OutputPacing, LargeRigsReachAReceiverWithTheDefaultBufferWithoutKernelDrops) {
  for (const int targets : {512, 2048}) {
    SCOPED_TRACE(targets);
    PacedReceiver rx;
    // The kernel's default receive buffer (net.core.rmem_default), as most controllers keep it.
    EXPECT_LE(rx.buffer_bytes(), 256 * 1024);
    Backend b;
    route(b, targets);
    b.set_osc_out_target("127.0.0.1", rx.port());
    b.set_output_form({.quiet = true});  // the lines are not the subject here
    b.start_output();
    std::this_thread::sleep_for(2s);
    b.stop_output();
    rx.settle(200ms);
    const OutputCounters sent = b.output_counters();
    EXPECT_GE(sent.ticks, 10u);
    EXPECT_EQ(rx.drops(), 0);
    EXPECT_EQ(rx.messages(), sent.messages);
  }
}

}  // namespace
}  // namespace ondula
