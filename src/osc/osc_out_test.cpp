#include "osc/osc_out.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "base/console.h"
#include "osc/decoder.h"
#include "osc/encoder.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

using Arg = OSCSender::Arg;
using Bytes = std::vector<std::uint8_t>;
using testing::read_float_message;
using testing::UdpSink;

Bytes encoded(std::string_view address, std::vector<double> args) {
  Bytes out;
  osc::encode_message(address, args, out);
  return out;
}

struct SenderFixture : ::testing::Test {
  std::vector<std::string> lines;
  ConsoleTap tap{[this](std::string_view l) { lines.emplace_back(l); }};
  UdpSink sink;
  std::string out(const std::string& payload, const std::string& suffix = "(IPv4 only)") {
    return "[OSC OUT] " + payload + " -> 127.0.0.1:" + std::to_string(sink.port()) + " " + suffix;
  }
};

TEST(OSCSenderTarget, HostsBecomeIPv4Literals) {
  struct Case {
    const char* host;
    const char* literal;
  };
  const Case cases[] = {
      {"", "127.0.0.1"},
      {"localhost", "127.0.0.1"},
      {"  LocalHost \t", "127.0.0.1"},
      {"::1", "127.0.0.1"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"::FFFF:192.168.0.7", "192.168.0.7"},
      {" 10.0.0.5 ", "10.0.0.5"},
      {"255.255.255.255", "255.255.255.255"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OSCSender::to_ipv4_literal(c.host, 7000), c.literal) << c.host;

  for (const char* bad : {"fe80::1", "::ffff:300.1.2.3", "no-such-host.invalid", "1.2.3.4.5"}) {
    try {
      OSCSender::to_ipv4_literal(bad, 7000);
      ADD_FAILURE() << bad << " gave a literal";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("IPv6 non supporté dans ce mode (cible='") + bad + "')");
    }
  }
}

TEST(OSCSenderTarget, ANameIsUsedThroughItsFirstIPv4Address) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, "7000", &hints, &found) != 0) GTEST_SKIP() << "host name unresolvable";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
  ::freeaddrinfo(found);
  OSCSender sender(name, 7001);
  EXPECT_EQ(sender.get_target(), (std::pair<std::string, std::int64_t>{text, 7001}));
}

TEST(OSCSenderTarget, UnusableTargetsBecomeTheLocalHostWithAWarning) {
  std::vector<std::string> lines;
  ConsoleTap tap([&](std::string_view l) { lines.emplace_back(l); });
  OSCSender sender("fe80::1", 9000);
  EXPECT_EQ(sender.get_target(), (std::pair<std::string, std::int64_t>{"127.0.0.1", 9000}));
  sender.set_target("no-such-host.invalid", 9001);
  EXPECT_EQ(sender.get_target(), (std::pair<std::string, std::int64_t>{"127.0.0.1", 9001}));
  sender.set_target("::ffff:10.9.8.7", 9002);
  EXPECT_EQ(sender.get_target(), (std::pair<std::string, std::int64_t>{"10.9.8.7", 9002}));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[OSC OUT] WARN: cannot use target 'fe80::1': IPv6 non supporté dans ce mode "
                "(cible='fe80::1'); sending to 127.0.0.1:9000",
                "[OSC OUT] WARN: cannot use target 'no-such-host.invalid': IPv6 non "
                "supporté dans ce mode (cible='no-such-host.invalid'); sending to "
                "127.0.0.1:9001"}));
}

TEST(OSCSenderArgs, SafeNum) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Arg in;
    double out;
  };
  const Case cases[] = {
      {0.25, 0.25},        {-0.0, -0.0}, {nan, 0.0},
      {inf, 0.0},          {-inf, 0.0},  {std::int64_t{128}, 128.0},
      {true, 1.0},         {false, 0.0}, {"0.5", 0.5},
      {" -2e3 ", -2000.0}, {"+4", 4.0},  {"abc", 0.0},
      {"", 0.0},           {"nan", 0.0}, {"1e400", 0.0},
      {"1.5x", 0.0},       {"--1", 0.0}, {Arg{}, 0.0},
  };
  for (const auto& c : cases) {
    const double got = OSCSender::safe_num(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(std::signbit(got), std::signbit(c.out));
  }
}

TEST_F(SenderFixture, OneMessageOneDatagramOneLine) {
  OSCSender sender("127.0.0.1", sink.port());
  sender.send("/circ/5/level", {std::int64_t{128}});
  EXPECT_EQ(sink.receive(), encoded("/circ/5/level", {128.0}));
  sender.send("/device/1/INTENSITY/DIMMER",
              {std::numeric_limits<double>::quiet_NaN()});  // NaN goes out as 0.0
  EXPECT_EQ(sink.receive(), encoded("/device/1/INTENSITY/DIMMER", {0.0}));
  sender.send("/t", {"0.5"});
  EXPECT_EQ(sink.receive(), encoded("/t", {0.5}));
  sender.send("/t", {"loud"});
  EXPECT_EQ(sink.receive(), encoded("/t", {0.0}));
  sender.send("/none");
  EXPECT_EQ(sink.receive(), encoded("/none", {}));
  sender.send("/two", {std::int64_t{1}, std::int64_t{2}});
  EXPECT_EQ(sink.receive(), encoded("/two", {1.0, 2.0}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       out("/circ/5/level 128.0"), out("/device/1/INTENSITY/DIMMER 0.0"),
                       out("/t 0.5"), out("/t 0.0"), out("/none ()"), out("/two (1.0, 2.0)")}));
}

TEST_F(SenderFixture, BadAddressesAndUnencodableValuesSendNothing) {
  OSCSender sender("127.0.0.1", sink.port());
  sender.send("", {1.0});
  sender.send("ping", {1.0});
  sender.send("/big", {1e39});  // no float32 form: lost without a word
  EXPECT_EQ(sink.receive(200), std::nullopt);
  EXPECT_TRUE(lines.empty());
}

TEST_F(SenderFixture, APortOutsideTheUdpRangeLosesEveryMessage) {
  OSCSender sender("127.0.0.1", 70000);
  sender.send("/a", {1.0});
  sender.send_each(std::vector<OSCSender::Message>{{"/a", {}}});
  EXPECT_TRUE(lines.empty());
  sender.set_target("127.0.0.1", sink.port());
  sender.send("/a", {1.0});
  EXPECT_EQ(sink.receive(), encoded("/a", {1.0}));
}

TEST_F(SenderFixture, ThrottleDropsSendsThatComeTooSoon) {
  auto clock = std::make_shared<ManualClock>();
  OSCSender sender("127.0.0.1", sink.port(), 0.1, clock);
  sender.send("/a", {1.0});
  clock->advance(0.01);
  sender.send("/a", {2.0});  // dropped
  clock->advance(0.09);
  sender.send("/a", {3.0});
  // A burst counts as one send.
  clock->advance(0.1);
  sender.send_many(std::vector<OSCSender::Pair>{{"/b", {1.0}}, {"/c", {2.0}}});
  sender.send_many(std::vector<OSCSender::Pair>{{"/d", {1.0}}});  // dropped as a whole
  sender.set_min_interval(0.0);
  sender.send("/e", {4.0});
  sender.send("/e", {5.0});
  std::vector<std::string> got;
  for (const auto& d : sink.drain()) {
    const auto m = read_float_message(d);
    got.push_back(m.address + " " + std::to_string(static_cast<int>(m.args.at(0))));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"/a 1", "/a 3", "/b 1", "/c 2", "/e 4", "/e 5"}));
}

TEST_F(SenderFixture, BurstSkipsBadAddressesAndStopsAtAFailure) {
  OSCSender sender("127.0.0.1", sink.port());
  sender.send_many(std::vector<OSCSender::Pair>{
      {"/a", {0.25}}, {"nope", {1.0}}, {"/b", {1.0, std::int64_t{2}}}, {"/c", {}}});
  sender.send_many(std::vector<OSCSender::Pair>{{"/x", {1.0}}, {"/y", {1e39}}, {"/z", {1.0}}});
  const auto got = sink.drain();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], encoded("/a", {0.25}));
  EXPECT_EQ(got[1], encoded("/b", {1.0, 2.0}));
  EXPECT_EQ(got[2], encoded("/c", {}));
  EXPECT_EQ(got[3], encoded("/x", {1.0}));  // /y fails, so /z never goes
  EXPECT_EQ(lines,
            (std::vector<std::string>{out("/a 0.25", "(burst)"), out("/b (1.0, 2.0)", "(burst)"),
                                      out("/c ()", "(burst)"), out("/x 1.0", "(burst)")}));
}

// send_each must be indistinguishable from one send() per message: same datagrams, same order,
// same lines, the same messages dropped (by the encoder, or by the kernel: a datagram over UDP's
// size).
TEST_F(SenderFixture, SendEachMatchesOneSendPerMessage) {
  const std::vector<std::uint8_t> oversized(70'000, 7);
  const std::vector<std::vector<Arg>> args = {
      {0.5}, {std::int64_t{128}}, {},   {1e39}, {OSCSender::Blob{oversized, "too big"}},
      {"x"}, {1.0, 2.0},          {0.1}};
  const std::vector<std::string> addresses = {"/a",         "/circ/1/level", "/none", "/big",
                                              "/oversized", "bad",           "/two",  ""};
  std::vector<OSCSender::Message> messages;
  for (std::size_t i = 0; i < args.size(); ++i)
    messages.push_back({addresses[i], args[i]});
  // Enough messages to need more than one sendmmsg call.
  std::vector<std::string> many;
  for (int i = 0; i < 1100; ++i)
    many.push_back("/device/" + std::to_string(i) + "/INTENSITY/DIMMER");
  std::vector<Arg> many_args(1100);
  for (int i = 0; i < 1100; ++i)
    many_args[i].emplace<double>(i / 1100.0);
  for (int i = 0; i < 1100; ++i)
    messages.push_back({many[i], {&many_args[i], 1}});

  OSCSender sender("127.0.0.1", sink.port());
  for (const auto& m : messages)
    sender.send(m.address, m.args);
  const auto one_by_one = sink.drain();
  // The datagram over UDP's size is the one failure, said once (a minute) for both ways.
  ASSERT_EQ(std::erase_if(lines, [](const std::string& l) { return l.find("WARN") != l.npos; }),
            1u);
  const auto lines_one_by_one = lines;
  lines.clear();
  sender.send_each(messages);
  const auto batched = sink.drain();
  EXPECT_EQ(batched.size(), 4u + 1100u);
  EXPECT_EQ(batched, one_by_one);
  EXPECT_EQ(lines, lines_one_by_one);
}

// A send the system refuses is said with its destination and error, once a minute at most.
TEST_F(SenderFixture, FailingSendsAreSaidAtMostOnceAMinute) {
  auto clock = std::make_shared<ManualClock>();
  OSCSender sender("127.0.0.1", sink.port(), 0.0, clock);
  const std::vector<std::uint8_t> oversized(70'000, 7);
  const Arg big = OSCSender::Blob{oversized, "too big"};
  const std::string warning =
      "[OSC OUT] WARN: sending to 127.0.0.1:" + std::to_string(sink.port()) +
      " fails: Message too long (said at most once a minute)";
  sender.send("/big", {big});
  sender.send("/big", {big});
  sender.send_each(std::vector<OSCSender::Message>{{"/big", {&big, 1}}});
  EXPECT_EQ(lines, std::vector<std::string>{warning});
  clock->advance(59.0);
  sender.send_many(std::vector<OSCSender::Pair>{{"/big", {big}}});
  EXPECT_EQ(lines.size(), 1u);
  clock->advance(1.0);
  sender.send_each(std::vector<OSCSender::Message>{{"/big", {&big, 1}}});
  EXPECT_EQ(lines, (std::vector<std::string>{warning, warning}));
  EXPECT_TRUE(sink.drain().empty());
}

// A tick of `n` one-float messages on device paths.
struct Tick {
  explicit Tick(int n) {
    for (int i = 0; i < n; ++i) {
      paths.push_back("/device/" + std::to_string(i) + "/INTENSITY/DIMMER");
      args.emplace_back(i / static_cast<double>(n));
    }
    for (int i = 0; i < n; ++i)
      messages.push_back({paths[i], {&args[i], 1}});
  }
  std::vector<std::string> paths;
  std::vector<Arg> args;
  std::vector<OSCSender::Message> messages;
};

TEST_F(SenderFixture, SlicesLeaveSpreadOverTheWindowInOrderAndUnchanged) {
  const Tick tick(1100);
  OSCSender sender("127.0.0.1", sink.port());
  sender.set_form({.burst = 0});
  sender.send_each(tick.messages);
  const auto whole = sink.drain();
  const auto whole_lines = lines;
  ASSERT_EQ(whole.size(), 1100u);

  // 64 datagrams a slice: 18 slices, the k-th due at k/18 of the window; the lines of the tick
  // follow in one write.
  lines.clear();
  std::vector<Bytes> got;
  std::vector<std::chrono::steady_clock::time_point> arrived;
  std::thread receiver([&] {
    while (got.size() < 1100) {
      auto d = sink.receive(3000);
      if (!d) break;
      arrived.push_back(std::chrono::steady_clock::now());
      got.push_back(std::move(*d));
    }
  });
  sender.set_form({});
  const auto window = std::chrono::milliseconds(180);
  const auto start = std::chrono::steady_clock::now();
  sender.send_each(tick.messages, {start, window});
  receiver.join();
  EXPECT_EQ(got, whole);
  EXPECT_EQ(lines, whole_lines);
  ASSERT_EQ(arrived.size(), 1100u);
  for (std::size_t i = 0; i < arrived.size(); i += 64)
    EXPECT_GE(arrived[i], start + window * (i / 64) / 18) << "slice " << i / 64;
  EXPECT_EQ(sender.messages_sent(), 2200u);
}

TEST_F(SenderFixture, SlicesStillWaitingAreDroppedWhenTheOutputStops) {
  const Tick tick(300);
  OSCSender sender("127.0.0.1", sink.port());
  std::atomic<bool> hurry{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hurry = true;
  });
  // Five slices over 10 s: the first at once, the second after 2 s, by when the output stops.
  const auto start = std::chrono::steady_clock::now();
  sender.send_each(tick.messages, {start, std::chrono::seconds(10), &hurry});
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const auto got = sink.drain();
  EXPECT_EQ(got.size(), 64u);  // the first slice alone
  EXPECT_EQ(lines.size(), 64u);
}

TEST_F(SenderFixture, QuietFormSendsTheSameDatagramsWithoutALine) {
  const Tick tick(200);
  OSCSender sender("127.0.0.1", sink.port());
  sender.send_each(tick.messages);
  const auto loud = sink.drain();
  lines.clear();
  sender.set_form({.quiet = true});
  sender.send_each(tick.messages);
  EXPECT_EQ(sink.drain(), loud);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(sender.messages_sent(), 400u);
  sender.send("/ping", {1.0});  // not the tick: its line stays
  EXPECT_EQ(lines.size(), 1u);
}

// A tick of the layout of the last one only has its values written over the last datagrams:
// what leaves is what a whole encoding sends, in datagrams of their own and in bundles. A value
// without a float32 form drops its message for that tick alone; an argument of another kind under
// the same layout is still sent as it is. The lines are those of a whole encoding too.
TEST_F(SenderFixture, ATickOfTheLastLayoutSendsWhatAWholeEncodingSends) {
  for (const bool bundle : {false, true}) {
    Tick tick(300);
    OSCSender whole("127.0.0.1", sink.port());
    OSCSender rewritten("127.0.0.1", sink.port());
    whole.set_form({.bundle = bundle});
    rewritten.set_form({.bundle = bundle});
    const auto expect_same = [&](const char* what) {
      lines.clear();
      whole.send_each(tick.messages);
      const auto want = sink.drain();
      const auto want_lines = lines;
      lines.clear();
      rewritten.send_each(tick.messages, {}, 42);
      EXPECT_EQ(sink.drain(), want) << what << (bundle ? " in bundles" : "");
      EXPECT_EQ(lines, want_lines) << what << (bundle ? " in bundles" : "");
      return want;
    };
    for (int round = 0; round < 3; ++round) {
      // Reals, and whole numbers as the level paths send them.
      for (std::size_t i = 0; i < tick.args.size(); ++i) {
        tick.args[i] = i % 3 == 0 ? Arg{static_cast<std::int64_t>((i + round) * 37 % 256)}
                                  : Arg{static_cast<double>((i + round) % 7) / 7.0};
      }
      expect_same("new values");
    }
    tick.args[4] = std::nan("");
    tick.args[6] = std::int64_t{1} << 40;
    expect_same("NaN and a large whole number");
    tick.args[5] = 1e39;
    expect_same("a value without a float32 form");
    EXPECT_EQ(whole.messages_sent(), 5u * 300u - 1u);
    tick.args[5] = 0.5;
    expect_same("the value back");
    tick.args[7] = OSCSender::Int32{3};
    expect_same("an int32 where a float was");
    tick.args[7] = std::int64_t{5};
    expect_same("a whole number where an int32 was");
    EXPECT_EQ(rewritten.messages_sent(), whole.messages_sent());
    // A new layout, other addresses: its lines name them.
    for (std::string& path : tick.paths)
      path.replace(1, 6, "moved");
    for (std::size_t i = 0; i < tick.paths.size(); ++i)
      tick.messages[i].address = tick.paths[i];
    lines.clear();
    rewritten.send_each(tick.messages, {}, 43);
    sink.drain();
    ASSERT_EQ(lines.size(), 300u);
    for (std::size_t i = 0; i < lines.size(); ++i)
      ASSERT_TRUE(lines[i].starts_with("[OSC OUT] " + tick.paths[i] + " ")) << lines[i];
  }
}

TEST_F(SenderFixture, BundlesCarryTheTickInOrderWithinTheirSize) {
  Tick tick(60);
  const std::string long_path = "/" + std::string(300, 'x');
  const std::vector<Arg> extra = {{0.5}, {1e39}, {0.25}};
  tick.messages.insert(tick.messages.begin() + 10, {long_path, {&extra[0], 1}});
  tick.messages.insert(tick.messages.begin() + 20, {"/big", {&extra[1], 1}});  // no float form
  tick.messages.insert(tick.messages.begin() + 30, {"bad", {&extra[2], 1}});   // no leading '/'
  OSCSender sender("127.0.0.1", sink.port());
  sender.send_each(tick.messages);
  std::vector<std::pair<std::string, float>> plain;
  for (const auto& d : sink.drain()) {
    const auto m = read_float_message(d);
    plain.emplace_back(m.address, m.args.at(0));
  }
  const auto plain_lines = lines;
  lines.clear();

  sender.set_form({.bundle = true, .bundle_bytes = 256});
  sender.send_each(tick.messages);
  const auto bundles = sink.drain();
  std::vector<std::pair<std::string, float>> unpacked;
  const Bytes header = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (const auto& d : bundles) {
    ASSERT_GE(d.size(), header.size());
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 16), header);  // time tag 1: "immediately"
    const auto decoded = osc::decode_packet(d);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    // Only the message too long for 256 bytes makes a bigger bundle, alone in it.
    if (d.size() > 256) {
      ASSERT_EQ(decoded.messages.size(), 1u);
      EXPECT_EQ(decoded.messages[0].address, long_path);
    }
    for (const auto& m : decoded.messages)
      unpacked.emplace_back(m.address, std::get<float>(m.args.at(0)));
  }
  EXPECT_EQ(unpacked, plain);
  EXPECT_EQ(plain.size(), 61u);
  EXPECT_LE(bundles.size(), 12u);
  EXPECT_EQ(lines, plain_lines);
  EXPECT_EQ(sender.messages_sent(), 122u);
}

// Int32 and blob arguments leave with their own tags, alone, in a tick and in bundles, and their
// lines show them as sent: the integer plain, the blob as its caller names it.
TEST_F(SenderFixture, Int32AndBlobArgumentsKeepTheirTags) {
  const Bytes universe(512, 7);
  const Bytes two = {1, 2};
  const std::vector<Arg> args = {OSCSender::Int32{200}, 0.5,
                                 OSCSender::Blob{universe, "universe 1: 512 slots, 3 driven"},
                                 OSCSender::Blob{two, ""}};
  const std::vector<OSCSender::Message> tick = {
      {"/i", {&args[0], 1}}, {"/f", {&args[1], 1}}, {"/b", {&args[2], 1}}, {"/c", {&args[3], 1}}};
  OSCSender sender("127.0.0.1", sink.port());
  for (const bool bundle : {false, true}) {
    lines.clear();
    sender.set_form({.bundle = bundle});
    sender.send_each(tick);
    std::vector<osc::DecodedMessage> got;
    for (const auto& d : sink.drain()) {
      auto decoded = osc::decode_packet(d);
      ASSERT_TRUE(decoded.ok()) << decoded.error;
      for (auto& m : decoded.messages)
        got.push_back(std::move(m));
    }
    ASSERT_EQ(got.size(), 4u) << bundle;
    EXPECT_EQ(got[0].args.at(0), osc::DecodedArg(std::int32_t{200}));
    EXPECT_EQ(got[1].args.at(0), osc::DecodedArg(0.5f));
    EXPECT_EQ(got[2].args.at(0), osc::DecodedArg(osc::Blob{universe}));
    EXPECT_EQ(got[3].args.at(0), osc::DecodedArg(osc::Blob{Bytes{1, 2}}));
    EXPECT_EQ(lines, (std::vector<std::string>{out("/i 200"), out("/f 0.5"),
                                               out("/b universe 1: 512 slots, 3 driven"),
                                               out("/c blob(2 bytes)")}));
  }
  lines.clear();
  sender.send("/one", {OSCSender::Int32{-3}, 1.0});
  EXPECT_EQ(lines, std::vector<std::string>{out("/one (-3, 1.0)")});
  ASSERT_EQ(osc::decode_packet(*sink.receive()).messages.at(0).args,
            (std::vector<osc::DecodedArg>{std::int32_t{-3}, 1.0f}));
}

TEST_F(SenderFixture, AReplacedClientStaysValidForSendsInFlight) {
  UdpSink other;
  OSCSender sender("127.0.0.1", sink.port());
  std::atomic<bool> done{false};
  std::thread retarget([&] {
    for (int i = 0; i < 200; ++i)
      sender.set_target("127.0.0.1", i % 2 ? other.port() : sink.port());
    done = true;
  });
  int sent = 0;
  while (!done) {
    sender.send("/a", {1.0});
    ++sent;
  }
  retarget.join();
  const std::size_t received = sink.drain(100).size() + other.drain(100).size();
  EXPECT_EQ(received, static_cast<std::size_t>(sent));
}

// A port on 127.0.0.1 that nobody listens on (for now).
int closed_port() {
  const UdpSink gone;
  return gone.port();
}

sockaddr_in loopback(int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  return to;
}

// A port nobody listens on answers each datagram with an ICMP refusal, which an aimed socket
// hears of at its next send: the tick then goes on, unaimed for a while, and loses no message
// once the target listens.
TEST_F(SenderFixture, ATargetThatRefusedLosesNoMessageOnceItListens) {
  const int port = closed_port();
  const Tick tick(300);
  OSCSender sender("127.0.0.1", port);
  sender.send_each(tick.messages);  // aimed: each datagram's refusal fails the next send once
  sender.send_each(tick.messages);  // unaimed for a second after that
  EXPECT_EQ(lines.size(), 600u);
  EXPECT_EQ(sender.messages_sent(), 600u);

  UdpSink listening(port);
  lines.clear();
  sender.send_each(tick.messages);
  sender.send("/after", {1.0});
  const auto got = listening.drain();
  ASSERT_EQ(got.size(), 301u);
  EXPECT_EQ(got.front(), encoded(tick.paths.front(), {0.0}));
  EXPECT_EQ(got.back(), encoded("/after", {1.0}));
  EXPECT_EQ(lines.size(), 301u);
}

// Aiming keeps the socket's own port (a target sees one sender), reaches the target without an
// address, leaves sends with an address going where they say, and follows a new aim.
TEST(UdpSocket, AnAimedSocketKeepsItsPortAndSendsWhereAimed) {
  osc::UdpSocket s;
  auto port_of = [&] {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  };
  const int own = port_of();
  EXPECT_NE(own, 0);  // bound from the start

  UdpSink first;
  UdpSink second;
  const Bytes a = encoded("/a", {1.0});
  const Bytes b = encoded("/b", {2.0});
  const std::vector<std::span<const std::uint8_t>> both = {a, b};
  bool sent[2];
  ASSERT_TRUE(s.aim(loopback(first.port())));
  EXPECT_TRUE(s.send_batch(nullptr, both, sent));
  EXPECT_TRUE(s.send_to(loopback(second.port()), a));
  EXPECT_EQ(first.drain(), (std::vector<Bytes>{a, b}));
  EXPECT_EQ(second.drain(), (std::vector<Bytes>{a}));

  ASSERT_TRUE(s.aim(loopback(second.port())));
  EXPECT_TRUE(s.send_batch(nullptr, both, sent));
  EXPECT_EQ(second.drain(), (std::vector<Bytes>{a, b}));
  EXPECT_EQ(port_of(), own);

  // Refused datagrams are tried again: each goes, at the cost of more calls than one.
  const int refusing = closed_port();
  ASSERT_TRUE(s.aim(loopback(refusing)));
  const std::vector<std::span<const std::uint8_t>> many(10, std::span<const std::uint8_t>(a));
  bool sent_many[10];
  EXPECT_FALSE(s.send_batch(nullptr, many, sent_many));
  EXPECT_TRUE(std::all_of(sent_many, sent_many + 10, [](bool x) { return x; }));
  UdpSink now_listening(refusing);
  EXPECT_TRUE(s.send_to(loopback(refusing), b));  // the last refusal is still pending
  EXPECT_EQ(now_listening.drain(), (std::vector<Bytes>{b}));
  s.unaim();
  EXPECT_TRUE(s.send_to(loopback(first.port()), b));
  EXPECT_EQ(first.drain(), (std::vector<Bytes>{b}));
  EXPECT_EQ(port_of(), own);
}

TEST(UdpSocket, IsAnIPv4DatagramSocketClosedOnExec) {
  osc::UdpSocket s;
  EXPECT_TRUE(::fcntl(s.fd(), F_GETFD) & FD_CLOEXEC);
  int v = 0;
  socklen_t len = sizeof v;
  ::getsockopt(s.fd(), SOL_SOCKET, SO_DOMAIN, &v, &len);
  EXPECT_EQ(v, AF_INET);
  ::getsockopt(s.fd(), SOL_SOCKET, SO_TYPE, &v, &len);
  EXPECT_EQ(v, SOCK_DGRAM);
}

}  // namespace
}  // namespace ondula
