// Ableton Link between two runs of the program. Link looks for peers by multicast on every
// network interface that is up, so these tests never switch it on in the machine's own network:
// each first moves into a network namespace of its own (root only) and is skipped, saying why,
// where that cannot be done.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "osc/encoder.h"
#include "support/child_process.h"
#include "support/netns.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

using namespace std::chrono_literals;

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One OSC message: the address and one float or one string argument.
std::vector<std::uint8_t> message(const std::string& address, float value) {
  std::vector<std::uint8_t> out;
  const double arg = value;
  osc::encode_message(address, {&arg, 1}, out);
  return out;
}
std::vector<std::uint8_t> message(const std::string& address, const std::string& text) {
  std::vector<std::uint8_t> out;
  const auto padded = [&](const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.resize(out.size() + 4 - s.size() % 4, 0);
  };
  padded(address);
  padded(",s");
  padded(text);
  return out;
}

void send_to(int port, const std::vector<std::uint8_t>& datagram) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// The programs' default output target, 127.0.0.1:7000, which is free in a namespace of our own:
// every value that arrives, by the sender's port.
class Wire {
 public:
  struct Value {
    double at;  // arrival, seconds
    float value;
  };

  Wire() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Wire() { ::close(fd_); }
  bool bound() const { return bound_; }

  // Reads for `seconds`, keeping the values sent to `address`.
  std::map<int, std::vector<Value>> listen(double seconds, const std::string& address) {
    std::map<int, std::vector<Value>> by_sender;
    std::vector<std::uint8_t> buf(65536);
    // What waited in the socket's buffer carries no arrival time worth reading.
    while (::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
    }
    const double until = seconds_now() + seconds;
    while (seconds_now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      const double at = seconds_now();
      const auto m = testing::read_float_message({buf.begin(), buf.begin() + n});
      if (m.address == address && m.args.size() == 1)
        by_sender[ntohs(from.sin_port)].push_back({at, m.args[0]});
    }
    return by_sender;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

double frac(double x) {
  return x - std::floor(x);
}

// Where a saw-tooth sent at `rate` cycles per second stands in its cycle at time 0, by the median
// over its values (robust to a value caught at the wrap or delayed on the way), and how far the
// values scatter around it.
std::pair<double, double> phase_at_zero(const std::vector<Wire::Value>& values, double rate) {
  std::vector<double> offsets;
  const double ref = frac(values.front().value - values.front().at * rate);
  for (const auto& v : values)
    offsets.push_back(frac(v.value - v.at * rate - ref + 0.5) - 0.5);
  std::sort(offsets.begin(), offsets.end());
  const double median = offsets[offsets.size() / 2];
  // The scatter of the middle half.
  const double spread = offsets[offsets.size() * 3 / 4] - offsets[offsets.size() / 4];
  return {frac(ref + median), spread};
}

class LinkSession : public ::testing::Test {
 protected:
  std::unique_ptr<test::Child> start(int remote_port, std::vector<std::string> args) {
    homes.push_back(std::make_unique<test::TempHome>());
    return std::make_unique<test::Child>(
        test::ChildSpec{ONDULA_EXE,
                        std::move(args),
                        {{"HOME", homes.back()->path().string()},
                         {"ONDULA_OSC_PORT", std::to_string(remote_port)},
                         {"ONDULA_DEBUG", std::nullopt}}});
  }
  static bool says(test::Child& child, const std::string& text) {
    return child.read_until([&](const std::string& out,
                                const std::string&) { return out.find(text) != std::string::npos; },
                            30s);
  }
  static void close(test::Child& child) {
    child.send_signal(SIGINT);
    EXPECT_TRUE(child.wait(20s));
    EXPECT_EQ(child.exit_code(), 0) << child.err();
  }

  std::vector<std::unique_ptr<test::TempHome>> homes;
};

TEST_F(LinkSession, TwoProgramsJoinShareTheTempoAndSendTheSameLookInStep) {
  if (auto why = test::enter_own_network(true)) GTEST_SKIP() << "Link is not tried: " << *why;
  Wire wire;
  ASSERT_TRUE(wire.bound());

  auto a = start(8000, {"--headless", "--preset", "Dimmer chase", "--link"});
  auto b = start(8100, {"--headless", "--preset", "Dimmer chase", "--link", "--bpm", "100"});
  ASSERT_TRUE(says(*a, "[Link] Peers: 1")) << a->out() << a->err();
  ASSERT_TRUE(says(*b, "[Link] Peers: 1")) << b->out() << b->err();

  // The same look on both: DIMMER a saw-tooth over one bar; then a tempo set on A alone.
  for (int port : {8000, 8100}) {
    send_to(port, message("/ondula/attr/DIMMER/wave", std::string("linear")));
    for (const char* key : {"rise", "high", "fall", "low"})
      send_to(port, message(std::string("/ondula/attr/DIMMER/env/") + key,
                            std::string(key) == "rise" ? 1.0f : 0.0f));
    send_to(port, message("/ondula/attr/DIMMER/beats", 4.0f));
  }
  send_to(8000, message("/ondula/bpm", 90.0f));
  ASSERT_TRUE(says(*a, "[OSC IN] -> set_bpm(90.0)")) << a->out();
  std::this_thread::sleep_for(1s);

  const double rate = 90.0 / 60.0 / 4.0;  // cycles per second at 90 BPM, 4 beats a cycle
  const auto by_sender = wire.listen(3.0, "/devicephase/1/INTENSITY/DIMMER");
  ASSERT_EQ(by_sender.size(), 2u) << "one sender per program";
  std::vector<double> phases;
  for (const auto& [port, values] : by_sender) {
    SCOPED_TRACE(port);
    ASSERT_GE(values.size(), 20u);
    const auto [phase, spread] = phase_at_zero(values, rate);
    // Steady at 90 BPM: B took A's tempo (at 100 BPM its values would drift by 0.125 cycles
    // a second).
    EXPECT_LT(spread, 0.02);
    phases.push_back(phase);
  }
  // At the same instant their values agree within two levels.
  const double apart = std::abs(frac(phases[0] - phases[1] + 0.5) - 0.5);
  EXPECT_LE(apart, 2.0 / 255.0);

  close(*a);
  close(*b);
}

TEST_F(LinkSession, LinkWithNoNetworkUpIsSaidAndTheRunGoesOn) {
  if (auto why = test::enter_own_network(false)) GTEST_SKIP() << "Link is not tried: " << *why;
  auto run = start(8000, {"--headless", "--link"});
  ASSERT_TRUE(says(*run, "[Headless] Generator running")) << run->out() << run->err();
  EXPECT_NE(run->out().find("[Link] Enabled: tempo and beat follow the session.\n"
                            "[Link] WARN: no network interface is up; the beat runs here alone "
                            "until one is.\n"),
            std::string::npos)
      << run->out();
  close(*run);
}

}  // namespace
}  // namespace ondula
