// The OSCQuery server against clients nobody here wrote: curl for HTTP, python3-websockets for the
// WebSocket (tests/web/ws_client.py drives it), liblo's oscsend for the remote-control side. Every
// socket is on 127.0.0.1.
#include "web/web_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "core/backend.h"
#include "core/osc_in.h"
#include "support/child_process.h"
#include "support/udp_sink.h"

namespace ondula::web {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";
const std::string kClient = std::string(ONDULA_SOURCE_DIR) + "/tests/web/ws_client.py";

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return check();
}

// What a command prints, and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  return {out, ::pclose(pipe)};
}

class WebServerTest : public ::testing::Test {
 protected:
  void start(WebSettings settings = {}) {
    settings.bind = "127.0.0.1";
    settings.port = 0;
    if (!settings.looks) settings.looks = [] { return std::vector<std::string>{"Dimmer chase"}; };
    server_ = std::make_unique<WebServer>(backend_, std::move(settings));
    server_->start();
  }
  std::string url(const std::string& path = "/") const {
    return fmt::format("http://127.0.0.1:{}{}", server_->port(), path);
  }
  std::string ws_url() const { return fmt::format("ws://127.0.0.1:{}/", server_->port()); }
  test::ChildSpec client(std::vector<std::string> args) const {
    args.insert(args.begin(), {kClient});
    args.insert(args.begin() + 2, ws_url());
    return {kPython, args, {}};
  }
  static bool printed(test::Child& child, const std::string& text,
                      std::chrono::milliseconds timeout = 20s) {
    return child.read_until([&](const std::string& out,
                                const std::string&) { return out.find(text) != std::string::npos; },
                            timeout);
  }

  Backend backend_;
  std::unique_ptr<WebServer> server_;
};

TEST_F(WebServerTest, CurlReadsTheTreeAndItsErrorCodes) {
  backend_.add_attribute_target("DIMMER", "osc", {.path = "/dim/1"});
  backend_.write("/ondula/master/speed", Value(0.5));
  start();
  EXPECT_EQ(run("curl -sS " + url("/ondula/master/speed?VALUE")).first, R"({"VALUE":[0.5]})");
  const auto [info, info_status] = run("curl -sS '" + url("/?HOST_INFO") + "'");
  EXPECT_EQ(info_status, 0);
  EXPECT_NE(info.find(fmt::format("\"WS_PORT\":{}", server_->port())), std::string::npos) << info;
  const auto code = [&](const std::string& path, const char* method = "GET") {
    return run(fmt::format("curl -s -o /dev/null -X {} -w '%{{http_code}}' '{}'", method,
                           url(path)))
        .first;
  };
  EXPECT_EQ(code("/ondula/attr/DIMMER/1/amp"), "200");
  EXPECT_EQ(code("/ondula/nope"), "404");
  EXPECT_EQ(code("/ondula/bpm?NOPE"), "400");
  EXPECT_EQ(code("/ondula/tap?VALUE"), "204");
  EXPECT_EQ(code("/", "POST"), "405");
}

TEST_F(WebServerTest, TheWholeTreeReadAgainShowsWhatChangedSince) {
  std::atomic<int> looks{1};
  start({.looks = [&looks] {
    std::vector<std::string> names = {"Dimmer chase"};
    if (looks.load() > 1) names.push_back("Pan fan");
    return names;
  }});
  // The speed node's part of GET /, and whether the looks' list names "Pan fan".
  const auto read = [&] {
    const std::string tree = run("curl -sS " + url("/")).first;
    const std::size_t at = tree.find(R"("FULL_PATH":"/ondula/master/speed")");
    const std::string speed =
        at == std::string::npos ? "" : tree.substr(at, tree.find("FULL_PATH", at + 12) - at);
    return std::pair{speed, tree.find("\"Pan fan\"") != std::string::npos};
  };
  const auto first = read();
  EXPECT_NE(first.first.find(R"("VALUE":[1])"), std::string::npos) << first.first;
  EXPECT_FALSE(first.second);
  EXPECT_EQ(read(), first);  // nothing changed: the same text
  backend_.write("/ondula/master/speed", Value(0.25));
  const auto after_write = read();
  EXPECT_NE(after_write.first.find(R"("VALUE":[0.25])"), std::string::npos) << after_write.first;
  looks = 2;  // a look saved by hand into the folder: no change of the state, a new look
  EXPECT_TRUE(read().second);
}

TEST_F(WebServerTest, ListenGetsAChangeMadeOverUdp) {
  OSCInServer remote(backend_, "127.0.0.1", 0);
  remote.start();
  start();
  test::Child listener(client({"listen", "/ondula/master/speed"}));
  ASSERT_TRUE(printed(listener, "ready")) << listener.err();
  // LISTEN is taken in its own time: send until a change arrives.
  bool heard = false;
  for (int i = 0; i < 100 && !heard; ++i) {
    const std::string value = i % 2 ? "0.25" : "0.75";
    ASSERT_EQ(std::system(fmt::format("{} 127.0.0.1 {} /ondula/master/speed f {}", ONDULA_OSCSEND,
                                      remote.port(), value)
                              .c_str()),
              0);
    heard = printed(listener, "value /ondula/master/speed 0.", 200ms);
  }
  EXPECT_TRUE(heard) << listener.out() << listener.err();
  remote.stop();
}

TEST_F(WebServerTest, AWriteOverTheWebSocketReachesTheWire) {
  testing::UdpSink sink;
  backend_.add_attribute_target("DIMMER", "osc", {.path = "/dim/1"});
  backend_.set_osc_out_target(Value("127.0.0.1"), Value(sink.port()));
  start();
  for (const char* key : {"amp", "offset"}) {
    test::Child writer(client({"send", fmt::format("/ondula/attr/DIMMER/{}", key), "f", "0"}));
    ASSERT_TRUE(writer.wait(20s));
    ASSERT_EQ(writer.exit_code(), 0) << writer.err();
  }
  ASSERT_TRUE(eventually([&] { return backend_.read_param("DIMMER", "offset").to_real() == 0.0; }));
  backend_.tick_and_publish();
  bool zero = false;
  while (auto datagram = sink.receive(500)) {
    const std::string text(datagram->begin(), datagram->end());
    if (text.starts_with("/dim/1"))
      zero =
          datagram->size() >= 4 && datagram->back() == 0 && (*datagram)[datagram->size() - 2] == 0;
  }
  EXPECT_TRUE(zero);
}

TEST_F(WebServerTest, ARecallTellsListenersOfThePathsItAddsAndRemoves) {
  backend_.add_attribute_target("DIMMER", "osc", {.path = "/dim/1"});
  start();
  test::Child events(client({"events", "PATH_CHANGED"}));
  ASSERT_TRUE(printed(events, "ready")) << events.err();
  // What a replacing recall does to the rig.
  backend_.set_attributes(
      {{"PAN", std::vector<TargetRecord>{{{"type", "osc"}, {"path", "/p/1"}}}}});
  ASSERT_TRUE(events.wait(20s)) << events.out();
  EXPECT_NE(events.out().find(R"("COMMAND":"PATH_REMOVED","DATA":"/ondula/attr/DIMMER")"),
            std::string::npos)
      << events.out();
  EXPECT_NE(events.out().find(R"("COMMAND":"PATH_ADDED","DATA":{"FULL_PATH":"/ondula/attr/PAN")"),
            std::string::npos)
      << events.out();
  EXPECT_NE(events.out().find(R"({"COMMAND":"PATH_CHANGED","DATA":"/ondula/attr"})"),
            std::string::npos);
}

// A group's level and the last warning are sampled, not published: a listener gets each value
// once, when it changed, however many ticks carried it.
TEST_F(WebServerTest, LevelsAndTheLastWarningReachListenersOnceEachChange) {
  testing::UdpSink sink;
  backend_.add_attribute_target("DIMMER", "osc", {.path = "/dim/1"});
  backend_.set_osc_out_target(Value("127.0.0.1"), Value(sink.port()));
  backend_.set_param_for_attr("DIMMER", "amp", Value(0.0));
  start();
  test::Child levels(client({"listen", "/ondula/attr/DIMMER/level", "100"}));
  test::Child warnings(client({"listen", "/ondula/status/warning", "100"}));
  ASSERT_TRUE(printed(levels, "ready")) << levels.err();
  ASSERT_TRUE(printed(warnings, "ready")) << warnings.err();
  // The output ticks by hand until the level arrives: many frames carry the same level.
  const auto tick_until = [&](double offset, const std::string& seen) {
    backend_.set_param_for_attr("DIMMER", "offset", Value(offset));
    return eventually([&] {
      backend_.tick_and_publish();
      return printed(levels, seen, 20ms);
    });
  };
  // Offsets are in DMX steps: 51 and 204 of 255.
  ASSERT_TRUE(tick_until(51, "value /ondula/attr/DIMMER/level 0.2\n")) << levels.out();
  ASSERT_TRUE(tick_until(204, "value /ondula/attr/DIMMER/level 0.8\n")) << levels.out();
  const std::string out = levels.out();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;  // ready, 0.2, 0.8
  console_line("[Test] WARN: the desk is on fire");
  EXPECT_TRUE(printed(warnings, "value /ondula/status/warning [Test] WARN: the desk is on fire"))
      << warnings.out();
}

TEST_F(WebServerTest, SixtyFourClientsAndTheNextIsRefused) {
  start();
  test::Child many(client({"many", "65"}));
  ASSERT_TRUE(printed(many, "open ", 60s)) << many.err();
  EXPECT_NE(many.out().find("open 64 refused 1"), std::string::npos) << many.out();
  EXPECT_EQ(server_->refused_clients(), 1u);
  ASSERT_TRUE(many.wait(20s));
  EXPECT_TRUE(eventually([&] { return server_->clients() == 0; }));
}

TEST_F(WebServerTest, AClientThatStopsReadingIsDroppedAndTheOthersGoOn) {
  constexpr int kTargets = 500;
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= kTargets; ++i)
    targets.push_back({{"type", "osc"}, {"path", fmt::format("/dim/{}", i)}});
  backend_.set_attributes({{"DIMMER", targets}});
  start();
  std::vector<std::string> args = {"stall"};
  for (int i = 1; i <= kTargets; ++i)
    args.push_back(fmt::format("/ondula/attr/DIMMER/{}/amp", i));
  test::Child stalled(client(args));
  ASSERT_TRUE(printed(stalled, "ready")) << stalled.err();
  test::Child reader(client({"listen", "/ondula/master/size", "1"}));
  ASSERT_TRUE(printed(reader, "ready")) << reader.err();
  // Waits for the stalled client's LISTENs to be taken: the first write is heard once it has.
  double level = 0.0;
  const bool dropped = eventually(
      [&] {
        for (int i = 1; i <= kTargets; ++i)
          backend_.set_param_for_attr(fmt::format("DIMMER#{}", i), "amp", Value(level));
        level = level >= 255.0 ? 0.0 : level + 1.0;
        return server_->dropped_clients() == 1;
      },
      60s);
  ASSERT_TRUE(dropped);
  bool heard = false;
  for (int i = 0; i < 100 && !heard; ++i) {
    backend_.write("/ondula/master/size", Value(i % 2 ? 0.25 : 0.75));
    heard = printed(reader, "value /ondula/master/size", 200ms);
  }
  EXPECT_TRUE(heard) << reader.out() << reader.err();
}

// A raw TCP connection to the server.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server says before it closes, or nothing when it stays open past `timeout`.
std::optional<std::string> until_closed(int fd, std::chrono::milliseconds timeout) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

TEST_F(WebServerTest, ASlowOrOversizedRequestCostsItsSocketAndNothingMore) {
  WebSettings settings;
  settings.read_timeout = 1s;
  start(settings);
  const int slow = connect_to(server_->port());
  ASSERT_GE(slow, 0);
  const std::string partial = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  ASSERT_EQ(::send(slow, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
  // Others are served while it trickles.
  EXPECT_EQ(run("curl -sS " + url("/ondula/master/size?VALUE")).first, R"({"VALUE":[1]})");
  for (int i = 0; i < 3; ++i) {
    ::send(slow, "a", 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(until_closed(slow, 10s));
  ::close(slow);

  const int big = connect_to(server_->port());
  const std::string header =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(kMaxHeaderBytes, 'a') + "\r\n\r\n";
  ::send(big, header.data(), header.size(), MSG_NOSIGNAL);
  const auto answer = until_closed(big, 10s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 413")) << *answer;
  ::close(big);
}

}  // namespace
}  // namespace ondula::web
