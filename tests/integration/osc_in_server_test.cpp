// The remote-control server over real UDP on 127.0.0.1: liblo's oscsend as the peer, the port
// scan against ports held by real sockets, and stopping while handlers run. Also built with
// ThreadSanitizer (the tsan preset).
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/console.h"
#include "core/backend.h"
#include "core/osc_in.h"
#include "osc/decoder.h"
#include "osc/udp_receiver.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

// Every console line printed while alive.
class Lines {
 public:
  Lines() : tap_([this](std::string_view line) { add(line); }) {}
  std::vector<std::string> all() const {
    std::lock_guard lock(m_);
    return lines_;
  }
  bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 5000ms) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(m_);
        for (const auto& l : lines_)
          if (l == line) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(m_);
    lines_.clear();
  }

 private:
  void add(std::string_view line) {
    std::lock_guard lock(m_);
    lines_.emplace_back(line);
  }
  mutable std::mutex m_;
  std::vector<std::string> lines_;
  ConsoleTap tap_;
};

void oscsend(std::int64_t port, const std::string& rest) {
  const std::string cmd = fmt::format("{} 127.0.0.1 {} {}", ONDULA_OSCSEND, port, rest);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Sends raw bytes from a socket of its own; returns its port.
int send_raw(std::int64_t port, std::string_view bytes) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  sockaddr_in me{};
  socklen_t len = sizeof me;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&me), &len);
  ::close(s);
  return ntohs(me.sin_port);
}

Value speed_of(Backend& b, std::int64_t dimmer_ordinal) {
  return *b.merge_params_for_index("DIMMER", dimmer_ordinal).find("speed");
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return check();
}

// Holds real sockets on every interface; `free_base(n)` finds n consecutive free ports.
struct HeldPorts {
  std::vector<std::unique_ptr<osc::UdpReceiver>> sockets;
  void hold(std::int64_t port) {
    sockets.push_back(std::make_unique<osc::UdpReceiver>("0.0.0.0", port));
  }
};

std::int64_t free_base(int count) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 60000);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int base = pick(rng);
    try {
      HeldPorts probe;
      for (int p = base; p < base + count; ++p)
        probe.hold(p);
      return base;
    } catch (const std::system_error&) {
    }
  }
  throw std::runtime_error("no free port range");
}

TEST(OscInServer, OscsendDrivesSpeedAndATargetAttribute) {
  Backend b;
  b.set_attributes({{"DIMMER", {{osc("/d/1"), osc("/d/2"), osc("/d/3")}}}});
  Lines lines;
  OSCInServer server(b, "127.0.0.1", 0);
  server.start();
  const std::int64_t port = server.port();
  ASSERT_GT(port, 0);
  EXPECT_THAT(lines.all(), ElementsAre(fmt::format("[OSC IN] Listening on 127.0.0.1:{}", port)));
  EXPECT_TRUE(eventually([] {
    const auto names = thread_names();
    return std::count(names.begin(), names.end(), "OSCIn") == 1;
  }));

  const Value group_speed = speed_of(b, 1);
  oscsend(port, "/ondula/speed f 2.5");
  ASSERT_TRUE(eventually([&] { return b.real("/ondula/speed") == 2.5; }));
  EXPECT_TRUE(lines.wait_for("[OSC IN] RECV  /ondula/speed  (2.5,)"));
  EXPECT_TRUE(lines.wait_for("[OSC IN] -> set_speed(2.5)"));

  oscsend(port, "/ondula/attr/DIMMER#2/speed f 0.5");
  ASSERT_TRUE(eventually([&] { return speed_of(b, 2) == Value(0.5); }));
  EXPECT_EQ(speed_of(b, 1).to_real(), group_speed.to_real());  // the group itself: unchanged
  EXPECT_TRUE(lines.wait_for("[OSC IN] -> set_param_for_attr('DIMMER#2', 'speed', 0.5)"));

  // Every type oscsend can write reaches the handler; the no-route line shows them all.
  oscsend(port, "/other/x ihfdsScmTFNI 2 -5000000000 0.5 0.25 hi sym A 00903c64");
  EXPECT_TRUE(lines.wait_for(
      "[OSC IN] WARN: no route for /other/x (args=(2, -5000000000, 0.5, 0.25, 'hi', 'sym', 'A', "
      "(0, 144, 60, 100), True, False, None, inf))"));
  server.stop();
}

TEST(OscInServer, MalformedDatagramsAreReportedAndTheServerGoesOn) {
  Backend b;
  Lines lines;
  OSCInServer server(b, "127.0.0.1", 0);
  server.start();
  const int from = send_raw(server.port(), std::string_view("/ondula/speed\0\0\0,f\0\0", 20));
  EXPECT_TRUE(lines.wait_for(fmt::format(
      "[OSC IN] WARN: malformed packet from 127.0.0.1:{}: float32 argument needs 4 bytes, 0 left",
      from)));
  const int from_empty = send_raw(server.port(), "");
  EXPECT_TRUE(lines.wait_for(
      fmt::format("[OSC IN] WARN: malformed packet from 127.0.0.1:{}: empty packet", from_empty)));
  EXPECT_EQ(b.real("/ondula/speed"), 1.0);
  oscsend(server.port(), "/ondula/speed f 3");
  EXPECT_TRUE(eventually([&] { return b.real("/ondula/speed") == 3.0; }));
}

TEST(OscInServer, StartOscScansPastPortsInUse) {
  const std::int64_t base = free_base(3);
  HeldPorts held;
  held.hold(base);
  held.hold(base + 1);
  Backend b;
  b.write_osc_port(base);
  Lines lines;
  b.start_osc();
  EXPECT_EQ(b.osc_port(), base + 2);
  EXPECT_THAT(lines.all(), ElementsAre(fmt::format("[OSC IN] Listening on 0.0.0.0:{}", base + 2),
                                       fmt::format("[Backend] OSC started on :{}", base + 2)));

  lines.clear();
  b.start_osc();  // already running: nothing
  EXPECT_THAT(lines.all(), IsEmpty());

  oscsend(base + 2, "/ondula/amp f 60");
  EXPECT_TRUE(eventually([&] { return b.real("/ondula/amp") == 60.0; }));

  lines.clear();
  b.stop_osc();
  EXPECT_THAT(lines.all(), ElementsAre("[OSC IN] Stopped.", "[Backend] OSC stopped."));
  lines.clear();
  b.stop_osc();  // no server: nothing
  EXPECT_THAT(lines.all(), IsEmpty());
  EXPECT_EQ(b.osc_port(), base + 2);  // a later start scans from here
  held.hold(base + 2);                // the port was released
}

TEST(OscInServer, StartOscFailsWhenAllTwentyPortsAreTaken) {
  const std::int64_t base = free_base(20);
  HeldPorts held;
  for (std::int64_t p = base; p < base + 20; ++p)
    held.hold(p);
  Backend b;
  b.write_osc_port(base);
  Lines lines;
  try {
    b.start_osc();
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              fmt::format("[Backend] Aucun port OSC libre de {} à {}", base, base + 19));
    try {
      std::rethrow_if_nested(e);
      FAIL() << "no cause attached";
    } catch (const std::system_error& cause) {
      EXPECT_EQ(cause.code(), std::errc::address_in_use);
    }
  }
  EXPECT_THAT(lines.all(), IsEmpty());
  EXPECT_EQ(b.osc_port(), base);
  b.stop_osc();
  EXPECT_THAT(lines.all(), IsEmpty());
}

TEST(OscInServer, StartOscSettingsAndFailuresOtherThanPortsInUse) {
  {
    Backend b;
    b.write_osc_enabled(false);
    Lines lines;
    b.start_osc();
    EXPECT_THAT(lines.all(), IsEmpty());
  }
  {
    Backend b;
    Lines lines;
    b.write_osc_port(65536);  // out of range: reaches the caller unchanged, no scan
    EXPECT_THROW(b.start_osc(), std::out_of_range);
    b.write_osc_port(-1);
    EXPECT_THROW(b.start_osc(), std::out_of_range);
    EXPECT_THAT(lines.all(), IsEmpty());
    EXPECT_EQ(b.osc_port(), -1);
  }
  {
    // Port 0 scans from 8000; other programs on this machine may hold some of those ports.
    Backend b;
    b.write_osc_port(0);
    try {
      b.start_osc();
      EXPECT_GE(b.osc_port(), 8000);
      EXPECT_LE(b.osc_port(), 8019);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "[Backend] Aucun port OSC libre de 8000 à 8019");
    }
  }
}

TEST(OscInServer, PortFromTheEnvironment) {
  const char* saved = std::getenv("ONDULA_OSC_PORT");
  const std::string saved_value = saved ? saved : "";
  ::unsetenv("ONDULA_OSC_PORT");
  EXPECT_EQ(Backend().osc_port(), 8000);
  ::setenv("ONDULA_OSC_PORT", " 9100 ", 1);
  EXPECT_EQ(Backend().osc_port(), 9100);
  ::setenv("ONDULA_OSC_PORT", "0", 1);
  EXPECT_EQ(Backend().osc_port(), 0);
  for (const char* bad : {"abc", "", "8000.5"}) {
    ::setenv("ONDULA_OSC_PORT", bad, 1);
    EXPECT_THROW(Backend(), NotANumber) << bad;
  }
  if (saved) {
    ::setenv("ONDULA_OSC_PORT", saved_value.c_str(), 1);
  } else {
    ::unsetenv("ONDULA_OSC_PORT");
  }
}

// Floods the server while its handlers are slow, stops it mid-flood, then frees Backend at once:
// stop() must have handled what was queued and left no handler running (ASan would see a handler
// touching the freed Backend).
// The handlers run kinder than the rest of the program, so that on a busy machine a flood of
// remote writes or an effect recalled over OSC gives way to the output thread.
TEST(OscInServer, HandlersGiveWayToTheOutputThread) {
  // Nice value of each thread of this process named `name`, from /proc (field 19 of stat).
  const auto nice_of = [](const std::string& name) {
    std::vector<long> values;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string thread_name;
      std::getline(comm, thread_name);
      if (thread_name != name) continue;
      std::ifstream stat_file(task.path() / "stat");
      std::string stat;
      std::getline(stat_file, stat);
      std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after "pid (comm) "
      std::string field;
      for (int i = 3; i <= 19 && fields >> field; ++i) {
      }
      values.push_back(std::stol(field));
    }
    return values;
  };
  Backend b;
  OSCInServer server(b, "127.0.0.1", 0);
  server.start();
  // The workers start from this thread's nice value (on Linux, `who` 0 is the calling thread).
  const long own = ::getpriority(PRIO_PROCESS, 0);
  std::vector<long> workers;
  ASSERT_TRUE(eventually(
      [&] {
        workers = nice_of("OSCIn-worker");
        return workers.size() == OSCInServer::kWorkers;
      },
      5000ms));
  for (long nice : workers)
    EXPECT_EQ(nice, std::min(own + OSCInServer::kWorkerNiceSteps, 19L));
  server.stop();
}

TEST(OscInServer, StopWhileHandlersRun) {
  auto b = std::make_unique<Backend>();
  std::atomic<int> recv_lines{0};
  std::atomic<int> busy_lines{0};
  ConsoleTap slow([&](std::string_view line) {
    if (line.find("RECV") != std::string_view::npos) {
      ++recv_lines;
      std::this_thread::sleep_for(100us);
    }
    if (line.rfind("[OSC IN] WARN: handlers busy, ", 0) == 0) ++busy_lines;
  });
  auto server = std::make_unique<OSCInServer>(*b, "127.0.0.1", 0);
  server->start();
  const std::int64_t port = server->port();

  std::atomic<bool> sending{true};
  std::thread sender([&] {
    const std::string_view packet("/ondula/speed\0\0\0,f\0\0\x40\x20\0\0", 24);
    while (sending)
      send_raw(port, packet);
  });
  // Stop once the bounded queue has overflowed: it is full, and handlers are running.
  ASSERT_TRUE(eventually([&] { return server->dropped() > 0; }, 20000ms));
  server->stop();
  const int at_stop = recv_lines;
  EXPECT_EQ(static_cast<std::uint64_t>(at_stop), server->handled());
  EXPECT_GE(busy_lines, 1);  // the drops were reported
  server.reset();
  b.reset();
  std::this_thread::sleep_for(20ms);
  sending = false;
  sender.join();
  EXPECT_EQ(recv_lines, at_stop);
}

TEST(OscInServer, DropsAreReportedWithinASecondOfTheFloodWithoutMoreTraffic) {
  Backend b;
  std::mutex mutex;
  std::uint64_t reported = 0;
  ConsoleTap tap([&](std::string_view line) {
    if (line.find("malformed packet") != std::string_view::npos) {
      std::this_thread::sleep_for(200us);  // slow handlers
    } else if (line.rfind("[OSC IN] WARN: handlers busy, ", 0) == 0) {
      std::lock_guard lock(mutex);
      reported += std::stoull(std::string(line.substr(line.find(", ") + 2)));
    }
  });
  const auto reported_drops = [&] {
    std::lock_guard lock(mutex);
    return reported;
  };
  OSCInServer server(b, "127.0.0.1", 0);
  server.start();
  const std::string malformed(16, '\0');
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (server.dropped() == 0 && std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 100; ++i)
      send_raw(server.port(), malformed);
  }
  ASSERT_GT(server.dropped(), 0u);
  // The first drop is said at once, the others a second after the flood at the latest: not
  // only when the server stops.
  EXPECT_TRUE(eventually([&] { return reported_drops() == server.dropped(); }, 3000ms))
      << reported_drops() << " of " << server.dropped();
  server.stop();
}

TEST(OscInServer, DestroyingBackendStopsItsServer) {
  auto b = std::make_unique<Backend>();
  b->write_osc_port(free_base(1));
  b->start_osc();
  const std::int64_t port = b->osc_port();
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    const std::string_view packet("/ondula/attr/DIMMER/speed\0\0\0,f\0\0\x40\x20\0\0", 36);
    while (sending)
      send_raw(port, packet);
  });
  std::this_thread::sleep_for(50ms);
  b.reset();
  sending = false;
  sender.join();
  HeldPorts held;
  held.hold(port);  // released
}

TEST(OscInServer, OnlyAllowedSendersDriveItAndTheOthersAreSaid) {
  Lines lines;
  Backend b;
  b.set_osc_bind("127.0.0.1");
  b.set_osc_allow(osc::Ipv4Allowlist::parse("10.1.2.3, 192.168.0.0/16"));
  b.write_osc_port(free_base(1));
  b.start_osc();
  const std::int64_t port = b.osc_port();
  EXPECT_TRUE(lines.wait_for(fmt::format("[OSC IN] Listening on 127.0.0.1:{}", port)));
  EXPECT_TRUE(lines.wait_for("[OSC IN] Accepting only 10.1.2.3/32, 192.168.0.0/16"));
  const std::string_view speed("/ondula/speed\0\0\0,f\0\0\x40\x20\0\0", 24);  // 2.5
  send_raw(port, speed);
  send_raw(port, speed);
  // Said within a second, without more traffic; nothing reached a handler.
  const std::string dropped =
      "[OSC IN] WARN: 2 datagram(s) from senders not allowed dropped (last from 127.0.0.1)";
  const std::string first =
      "[OSC IN] WARN: 1 datagram(s) from senders not allowed dropped (last from 127.0.0.1)";
  // The first drop is said at once, the second with it or a second later.
  EXPECT_TRUE(eventually(
      [&] {
        const auto all = lines.all();
        return std::ranges::count(all, dropped) == 1 || std::ranges::count(all, first) == 2;
      },
      3000ms));
  EXPECT_EQ(b.real("/ondula/speed"), 1.0);
  b.stop_osc();
  for (const auto& line : lines.all())
    EXPECT_EQ(line.find("RECV"), std::string::npos) << line;

  lines.clear();
  b.set_osc_allow(osc::Ipv4Allowlist::parse("127.0.0.0/8"));
  b.start_osc();
  send_raw(b.osc_port(), speed);
  EXPECT_TRUE(eventually([&] { return b.real("/ondula/speed") == 2.5; }));
  b.stop_osc();
}

TEST(OscInServer, NovelAddressesPastTheLimitsAreRefusedAndSaidOnceASecond) {
  Lines lines;
  Backend b;
  b.set_store_limits({.max_groups = 2, .max_overrides = 0});
  OSCInServer server(b, "127.0.0.1", 0);
  server.start();
  for (int i = 0; i < 50; ++i) {
    const std::string address = fmt::format("/ondula/attr/G{}/speed", i);
    std::string packet = address;
    packet.resize((address.size() / 4 + 1) * 4, '\0');
    packet += std::string(",f\0\0\x40\x20\0\0", 8);
    send_raw(server.port(), packet);
  }
  EXPECT_TRUE(eventually([&] { return server.refused_writes() == 48; }));
  // Every refusal is said, in lines a second apart at most, without more traffic.
  const std::string tail =
      " write(s) refused: remote control creates at most 2 groups and 0 target overrides "
      "(ONDULA_MAX_GROUPS, ONDULA_MAX_OVERRIDES)";
  const auto said = [&] {
    int total = 0;
    for (const auto& line : lines.all()) {
      if (line.starts_with("[OSC IN] WARN: ") && line.ends_with(tail))
        total += std::stoi(line.substr(15));
    }
    return total;
  };
  EXPECT_TRUE(eventually([&] { return said() == 48; }, 3000ms)) << said();
  server.stop();
}

}  // namespace
}  // namespace ondula

namespace ondula {
namespace {

// /ondula/out/list answers its asker, on the port it asked from, with a string per destination.
TEST(OscInServer, TheListOfDestinationsGoesBackToTheAsker) {
  Backend b;
  b.set_osc_bind("127.0.0.1");
  b.write_osc_port(free_base(1));
  b.set_out_destinations(
      {{"127.0.0.1", 9000, OutForm::follow}, {"127.0.0.2", 9001, OutForm::bundle}});
  b.start_osc();
  testing::UdpSink asker;
  const std::string_view list("/ondula/out/list\0\0\0\0,\0\0\0", 24);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(b.osc_port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::sendto(asker.fd(), list.data(), list.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to),
            static_cast<ssize_t>(list.size()));
  const auto reply = asker.receive(5000);
  ASSERT_TRUE(reply);
  const osc::DecodeResult decoded = osc::decode_packet(*reply);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  ASSERT_EQ(decoded.messages.size(), 1u);
  EXPECT_EQ(decoded.messages[0].address, "/ondula/out/list");
  EXPECT_EQ(decoded.messages[0].args,
            (std::vector<osc::DecodedArg>{std::string("127.0.0.1:9000"),
                                          std::string("127.0.0.2:9001,bundle")}));
  b.stop_osc();
}

}  // namespace
}  // namespace ondula
