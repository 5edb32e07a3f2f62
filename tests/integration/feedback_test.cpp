// Feedback to controllers over real UDP on 127.0.0.1: every change back on its route's own address
// and type (liblo's oscsend writes, oscdump reads), the coalescing of a burst, /ondula/sync with
// 5,000 targets, the destinations' routes, and the output's destination kept free of feedback.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "core/backend.h"
#include "core/feedback_sender.h"
#include "core/param_table.h"
#include "osc/arg_repr.h"
#include "osc/decoder.h"
#include "osc/typed_message.h"
#include "support/oscdump.h"

namespace ondula {
namespace {

using namespace std::chrono_literals;
using testing::Oscdump;

// A controller: one UDP socket on 127.0.0.1 that sends from the port it listens on, with room
// for a whole sync.
class Peer {
 public:
  Peer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int big = 32 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const { return port_; }

  void send(int port, std::string_view address, std::vector<osc::DecodedArg> args = {}) const {
    std::vector<std::uint8_t> datagram;
    ASSERT_TRUE(osc::encode_typed_message(address, args, datagram));
    const sockaddr_in to = loopback(port);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }

  // The next message as "address (args,)", or nothing after `timeout`.
  std::optional<std::string> next(std::chrono::milliseconds timeout = 10000ms) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::vector<std::uint8_t> buf(65536);
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    const osc::DecodeResult r = osc::decode_packet(buf);
    if (!r.ok() || r.messages.size() != 1) return "undecodable";
    return r.messages[0].address + " " + osc::repr_args(r.messages[0].args);
  }

  // Messages until `done` says so or none comes for `quiet`.
  std::vector<std::string> until(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds quiet = 10000ms) const {
    std::vector<std::string> got;
    while (auto m = next(quiet)) {
      got.push_back(*m);
      if (done(*m)) break;
    }
    return got;
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  int fd_ = -1;
  int port_ = 0;
};

int free_udp_port() {
  Peer probe;
  return probe.port();
}

// Every console line printed while alive.
class Lines {
 public:
  Lines()
      : tap_([this](std::string_view line) {
          std::lock_guard lock(m_);
          lines_.emplace_back(line);
          cv_.notify_all();
        }) {}
  bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 10000ms) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }
  // Waits for a line that starts with `prefix`: a thread may print it after what the test saw.
  bool any_starting(const std::string& prefix, std::chrono::milliseconds timeout = 10000ms) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
    });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  ConsoleTap tap_;
};

// A Backend with DIMMER's `targets` targets and remote control on a free port of 127.0.0.1.
struct Remote {
  explicit Remote(int targets) {
    std::vector<TargetArgs> list;
    for (int i = 1; i <= targets; ++i)
      list.push_back({.path = Value(fmt::format("/devicephase/{}/INTENSITY/DIMMER", i))});
    b.add_attribute_targets("DIMMER", list);
    b.set_osc_bind("127.0.0.1");
    b.write_osc_port(free_udp_port());
    b.start_osc();
    port = static_cast<int>(b.osc_port());
  }
  ~Remote() { b.shutdown(); }
  Backend b;
  int port = 0;
};

void oscsend(int port, const std::string& rest) {
  const std::string cmd = fmt::format("{} 127.0.0.1 {} {}", ONDULA_OSCSEND, port, rest);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// oscdump is ready once it prints what a peer sends it.
bool ready(Oscdump& dump, int port) {
  Peer peer;
  for (int i = 0; i < 50; ++i) {
    peer.send(port, "/ready");
    while (auto l = dump.line(100)) {
      if (l->find("/ready") != std::string::npos) return true;
    }
  }
  return false;
}

// An oscdump line without its time tag: "/ondula/speed f 2.500000".
std::string untimed(const std::string& line) {
  return line.substr(line.find(' ') + 1);
}

TEST(Feedback, EveryChangeComesBackOnItsRoutesAddressInItsTypeWhoeverMadeIt) {
  Remote r(3);
  const int port = free_udp_port();
  Oscdump dump(port);
  ASSERT_TRUE(ready(dump, port)) << "oscdump did not start";
  ASSERT_EQ(r.b.feedback().add("127.0.0.1", port), std::nullopt);
  // The list of destinations is part of the state too: its change comes first.
  const auto told = dump.line(10000);
  ASSERT_TRUE(told);
  EXPECT_EQ(untimed(*told), fmt::format("/ondula/feedback s \"127.0.0.1:{}\"", port));

  struct Case {
    const char* name;
    std::function<void()> write;
    std::set<std::string> seen;  // what oscdump prints, in any order
  };
  const Case cases[] = {
      {"remote: a global real",
       [&] { oscsend(r.port, "/ondula/speed f 2.5"); },
       {"/ondula/speed f 2.500000"}},
      {"remote: a target's key",
       [&] { oscsend(r.port, "/ondula/attr/DIMMER/2/amp f 40"); },
       {"/ondula/attr/DIMMER/2/amp f 40.000000"}},
      {"remote: a switch", [&] { oscsend(r.port, "/ondula/gate T"); }, {"/ondula/gate T #T"}},
      {"remote: a group's text",
       [&] { oscsend(r.port, "/ondula/attr/DIMMER/wave s linear"); },
       {"/ondula/attr/DIMMER/wave s \"linear\""}},
      {"window: a master", [&] { r.b.set_master_size(0.5); }, {"/ondula/master/size f 0.500000"}},
      // The group's write takes target 2's own amp away: it reads the group's value now.
      {"window: a group's key",
       [&] { r.b.set_param_for_attr("DIMMER", "amp", 10.0); },
       {"/ondula/attr/DIMMER/amp f 10.000000", "/ondula/attr/DIMMER/2/amp f 10.000000"}},
      {"window: the output's host and port",
       [&] { r.b.set_osc_out_target("127.0.0.1", Value(7100)); },
       {"/ondula/out/target si \"127.0.0.1\" 7100",
        "/ondula/out/destinations s \"127.0.0.1:7100\""}},
      {"window: a switch off", [&] { r.b.set_gate_blackout(false); }, {"/ondula/gate F #F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    std::set<std::string> got;
    while (got.size() < c.seen.size()) {
      const auto line = dump.line(10000);
      ASSERT_TRUE(line) << "missing after " << got.size();
      got.insert(untimed(*line));
    }
    EXPECT_EQ(got, c.seen);
  }
  // Feedback has a socket of its own: none of it counts as output.
  EXPECT_EQ(r.b.output_counters().messages, 0u);
}

TEST(Feedback, ABurstOfWritesInOneTickLeavesAsOneMessagePerAddressWithTheLastValue) {
  Backend b;
  b.add_attribute_targets("DIMMER", std::vector<TargetArgs>(20, {.path = Value("/d")}));
  b.set_osc_out_rate(1.0);  // one tick a second: each burst below fits in one with room to spare
  Peer controller;
  ASSERT_EQ(b.feedback().add("127.0.0.1", controller.port()), std::nullopt);
  const auto target = [](int k) { return fmt::format("DIMMER#{}", k); };
  const auto address = [](int k) { return fmt::format("/ondula/attr/DIMMER/{}/amp", k); };

  // The first change of an address goes at once: each was quiet for a tick.
  for (int k = 1; k <= 20; ++k)
    b.set_param_for_attr(target(k), "amp", 1.0);
  b.set_master_size(0.25);
  std::set<std::string> first;
  controller.until([&](const std::string& m) {
    if (m.starts_with("/ondula/attr/") || m.starts_with("/ondula/master/")) first.insert(m);
    return first.size() == 21;
  });
  ASSERT_EQ(first.size(), 21u);

  // Within the tick after: a hundred writes of the master, ten of each target's amp.
  for (int i = 1; i <= 100; ++i)
    b.set_master_size(i / 128.0);
  for (int round = 1; round <= 10; ++round) {
    for (int k = 1; k <= 20; ++k)
      b.set_param_for_attr(target(k), "amp", 10.0 * round + k);
  }
  // Had any write but the last of its address gone out, it would come before the last values.
  std::set<std::string> last_values = {"/ondula/master/size (0.78125,)"};
  for (int k = 1; k <= 20; ++k)
    last_values.insert(fmt::format("{} ({}.0,)", address(k), 100 + k));
  std::map<std::string, std::vector<std::string>> by_address;
  std::size_t lasts = 0;
  controller.until([&](const std::string& m) {
    by_address[m.substr(0, m.find(' '))].push_back(m);
    if (last_values.contains(m)) ++lasts;
    return lasts == last_values.size();
  });
  EXPECT_EQ(by_address["/ondula/master/size"],
            (std::vector<std::string>{"/ondula/master/size (0.78125,)"}));
  for (int k = 1; k <= 20; ++k) {
    EXPECT_EQ(by_address[address(k)],
              (std::vector<std::string>{fmt::format("{} ({}.0,)", address(k), 100 + k)}))
        << k;
  }
}

TEST(Feedback, SyncSendsEveryCurrentValueToItsSenderAlsoFor5000Targets) {
  constexpr int kTargets = 5000;
  Remote r(kTargets);
  // Each target's own phase, as a spread over a selection leaves them; PAN has no own values.
  std::map<std::int64_t, ParamSet> own;
  for (int k = 1; k <= kTargets; ++k)
    own[k] = ParamSet{{"phase_offset_deg", Value(k * 0.5)}};
  r.b.set_group_params("DIMMER", ParamSet{{"amp", Value(99.0)}}, own);
  r.b.add_attribute_targets("PAN", std::vector<TargetArgs>(2, {.path = Value("/p")}));
  r.b.set_master_speed(2.0);

  std::size_t globals = 0, keys = 0;
  for (const ParamRow& row : param_table()) {
    if (!row.address.empty() && row.readable() && !row.is_command()) ++globals;
    if (row.scope == ParamScope::group) ++keys;
  }
  const std::size_t total = globals + 2 * keys + kTargets;

  Lines lines;
  Peer controller;
  controller.send(r.port, "/ondula/sync");
  std::map<std::string, std::string> got;  // address -> message
  std::size_t count = 0;
  controller.until([&](const std::string& m) {
    got[m.substr(0, m.find(' '))] = m;
    return ++count == total;
  });
  EXPECT_EQ(count, total);
  EXPECT_EQ(got.size(), total);  // each address once
  for (const char* m : {
           "/ondula/attr/DIMMER/1/phase_offset_deg (0.5,)",
           "/ondula/attr/DIMMER/2500/phase_offset_deg (1250.0,)",
           "/ondula/attr/DIMMER/5000/phase_offset_deg (2500.0,)",
           "/ondula/attr/DIMMER/amp (99.0,)",
           "/ondula/attr/PAN/amp (127.5,)",
           "/ondula/attr/PAN/beats (0.0,)",
           "/ondula/master/speed (2.0,)",
           "/ondula/gate (False,)",
           "/ondula/out/target ('127.0.0.1', 7000)",
           "/ondula/link/peers (0,)",
           "/ondula/feedback ('',)",
       }) {
    const std::string address = std::string(m).substr(0, std::string(m).find(' '));
    EXPECT_EQ(got[address], m);
  }
  EXPECT_FALSE(got.contains("/ondula/attr/PAN/1/amp"));
  EXPECT_FALSE(got.contains("/ondula/attr/DIMMER/1/amp"));  // the group's, sent once for it
  EXPECT_TRUE(lines.any_starting(fmt::format("[Feedback] Sync: {} values sent to 127.0.0.1:{} in ",
                                             total, controller.port())));
}

TEST(Feedback, SyncWithAnArgumentGoesToTheFeedbackDestinationsInstead) {
  Remote r(2);
  Peer asker, tablet, phone;
  ASSERT_EQ(r.b.feedback().add("127.0.0.1", tablet.port()), std::nullopt);
  ASSERT_EQ(r.b.feedback().add("127.0.0.1", phone.port()), std::nullopt);
  asker.send(r.port, "/ondula/sync", {std::int32_t{1}});
  for (Peer* p : {&tablet, &phone}) {
    const auto got = p->until([](const std::string& m) { return m.starts_with("/ondula/attr/"); });
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got.back().starts_with("/ondula/attr/DIMMER/"));
  }
  // A change after it still comes; the asker, who is no destination, got nothing.
  r.b.set_master_size(0.5);
  EXPECT_EQ(tablet.until([](const std::string& m) { return m.starts_with("/ondula/master/size"); })
                .back(),
            "/ondula/master/size (0.5,)");
  EXPECT_EQ(asker.next(200ms), std::nullopt);
}

TEST(Feedback, DestinationsAreAddedRemovedAndListedOverRemoteControl) {
  Remote r(1);
  Peer controller;
  std::vector<int> ports;
  for (int i = 0; i < 9; ++i)
    ports.push_back(free_udp_port());
  const auto p = [&](int i) { return ports[static_cast<std::size_t>(i)]; };
  const auto at = [&](int i) { return fmt::format("127.0.0.1:{}", p(i)); };

  struct Step {
    std::string route;
    std::vector<osc::DecodedArg> args;
    std::string line;  // what the step says
    std::vector<std::string> after;
  };
  const std::string refused = "[OSC IN] WARN: feedback add refused for ";
  const std::vector<Step> steps = {
      {"add",
       {std::string("127.0.0.1"), std::int32_t{p(0)}},
       fmt::format("[Feedback] Every change now goes to {} too (1 of 8 destinations)", at(0)),
       {at(0)}},
      {"add",
       {fmt::format("localhost:{}", p(1))},
       fmt::format("[Feedback] Every change now goes to localhost:{} too (2 of 8 destinations)",
                   p(1)),
       {at(0), fmt::format("localhost:{}", p(1))}},
      {"add",
       {std::string("127.0.0.1"), std::int32_t{p(1)}},
       fmt::format("{}{}: localhost:{} is a feedback destination already", refused, at(1), p(1)),
       {at(0), fmt::format("localhost:{}", p(1))}},
      {"add",
       {std::string("127.0.0.1"), std::int32_t{0}},
       refused + "127.0.0.1:0: port 0 is not 1 to 65535",
       {at(0), fmt::format("localhost:{}", p(1))}},
      {"add",
       {std::string("no-such-host.invalid"), std::int32_t{9000}},
       refused + "no-such-host.invalid:9000: host 'no-such-host.invalid' has no IPv4 address",
       {at(0), fmt::format("localhost:{}", p(1))}},
      {"add",
       {std::string("255.255.255.255"), std::int32_t{9000}},
       refused +
           "255.255.255.255:9000: '255.255.255.255' is a broadcast address (--allow-broadcast "
           "sends there)",
       {at(0), fmt::format("localhost:{}", p(1))}},
      {"add",
       {std::string("127.0.0.1"), std::int32_t{7000}},
       refused + "127.0.0.1:7000: 127.0.0.1:7000 is where the output goes; feedback never goes "
                 "there",
       {at(0), fmt::format("localhost:{}", p(1))}},
      {"add",
       {std::int32_t{9000}},
       "[OSC IN] WARN: /ondula/feedback/add needs a host (s) and a port (i), or one \"HOST:PORT\" "
       "(s)",
       {at(0), fmt::format("localhost:{}", p(1))}},
      // Removed by another name of the same address.
      {"remove",
       {at(1)},
       fmt::format("[Feedback] No more feedback to localhost:{} (destinations left: 1)", p(1)),
       {at(0)}},
      {"remove",
       {std::string("127.0.0.1"), std::int32_t{p(1)}},
       fmt::format("[OSC IN] WARN: feedback remove refused for {}: {} is no feedback destination",
                   at(1), at(1)),
       {at(0)}},
  };
  Lines lines;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    controller.send(r.port, "/ondula/feedback/" + s.route, s.args);
    ASSERT_TRUE(lines.wait_for(s.line));
    EXPECT_EQ(r.b.feedback().destinations(), s.after);
  }
  // One at a time: the workers handle datagrams side by side, and the list keeps their order.
  for (int i = 1; i < 8; ++i) {
    controller.send(r.port, "/ondula/feedback/add", {at(i)});
    ASSERT_TRUE(lines.wait_for(fmt::format(
        "[Feedback] Every change now goes to {} too ({} of 8 destinations)", at(i), i + 1)));
  }
  controller.send(r.port, "/ondula/feedback/add", {at(8)});
  EXPECT_TRUE(
      lines.wait_for(refused + at(8) + ": 8 feedback destinations already, the most there can be"));

  // The list goes back to whoever asked, and the show's state holds it.
  controller.send(r.port, "/ondula/feedback/list");
  std::string expected = "/ondula/feedback/list (";
  for (int i = 0; i < 8; ++i)
    expected += fmt::format("{}'{}'", i ? ", " : "", at(i));
  EXPECT_EQ(
      controller.until([](const std::string& m) { return m.starts_with("/ondula/feedback/list"); })
          .back(),
      expected + ")");
  std::string text;
  for (int i = 0; i < 8; ++i)
    text += (i ? ", " : "") + at(i);
  EXPECT_EQ(r.b.read("/ondula/feedback"), Value(text));
}

TEST(Feedback, NeverReachesTheOutputsDestination) {
  Backend b;
  b.add_attribute_targets("DIMMER", std::vector<TargetArgs>(2, {.path = Value("/d")}));
  b.set_output_form({.quiet = true});
  Peer console, backup, tablet, phone;
  b.set_osc_out_target("127.0.0.1", Value(console.port()));
  b.add_out_destination({"127.0.0.1", backup.port()});
  Lines lines;
  // Neither of the output's destinations takes feedback, the second no more than the first.
  for (const Peer* output : {&console, &backup}) {
    EXPECT_EQ(b.feedback().add("localhost", output->port()),
              fmt::format("127.0.0.1:{} is where the output goes; feedback never goes there",
                          output->port()));
  }
  ASSERT_EQ(b.feedback().add("127.0.0.1", tablet.port()), std::nullopt);
  ASSERT_EQ(b.feedback().add("127.0.0.1", phone.port()), std::nullopt);
  const std::string both =
      fmt::format("/ondula/feedback ('127.0.0.1:{}, 127.0.0.1:{}',)", tablet.port(), phone.port());
  EXPECT_EQ(tablet.until([&](const std::string& m) { return m == both; }).back(), both);

  // A second destination put on the tablet: it hears the show, and feedback goes to the phone
  // alone.
  b.add_out_destination({"127.0.0.1", tablet.port()});
  ASSERT_TRUE(lines.wait_for(fmt::format(
      "[Feedback] WARN: 127.0.0.1:{} is where the output goes now; no feedback goes there",
      tablet.port())));
  b.start();
  b.start_output();
  b.set_master_size(0.5);
  EXPECT_EQ(
      phone.until([](const std::string& m) { return m == "/ondula/master/size (0.5,)"; }).back(),
      "/ondula/master/size (0.5,)");
  // Each output destination's messages (the tablet's since it became one): the output's ticks
  // and nothing of feedback's.
  for (const Peer* output : {&tablet, &console, &backup}) {
    std::size_t ticks = 0;
    output->until([&](const std::string& m) {
      if (m.starts_with("/ondula/")) ADD_FAILURE() << m;
      return m.starts_with("/d ") && ++ticks >= 4;
    });
    EXPECT_GE(ticks, 4u);
  }
  b.stop_output();
}

}  // namespace
}  // namespace ondula
