// The publishing tick and the output settings, observed on a real UDP receiver and the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/console.h"
#include "core/backend.h"
#include "core/wire_value.h"
#include "osc/decoder.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

using testing::read_float_message;
using testing::UdpSink;

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

struct OutputFixture : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Backend b{clock};
  UdpSink sink;
  std::vector<std::string> lines;
  ConsoleTap tap{[this](std::string_view l) { lines.emplace_back(l); }};

  OutputFixture() {
    b.set_osc_out_target("127.0.0.1", sink.port());
    lines.clear();
  }
  std::string suffix() const { return " -> 127.0.0.1:" + std::to_string(sink.port()); }
  std::string out(const std::string& payload) const {
    return "[OSC OUT] " + payload + suffix() + " (IPv4 only)";
  }
  // (address, value) of every message the receiver got.
  std::vector<std::pair<std::string, float>> received() {
    std::vector<std::pair<std::string, float>> got;
    for (const auto& d : sink.drain(150)) {
      const auto m = read_float_message(d);
      EXPECT_EQ(m.tags, "f");
      got.emplace_back(m.address, m.args.at(0));
    }
    return got;
  }
  // Advances past the rate limit and ticks.
  void tick() {
    clock->advance(0.06);
    b.tick_and_publish();
  }
};

TEST(BackendOutput, BytePaths) {
  struct Case {
    const char* path;
    bool bytes;
  };
  const Case cases[] = {
      {"/circ/1/level", true},
      {"/CIRC/1/level", true},
      {"/circuit/3", true},
      {"/sub/2/level", true},
      {"/subStick/3/level", true},
      {"/substick", true},
      {"/sub", false},
      {"/subx/1", false},
      {"/device/1/INTENSITY/DIMMER", false},
      {"circ/1/level", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Backend::use_byte_payload(c.path), c.bytes) << c.path;
}

TEST_F(OutputFixture, AFreshBackendPublishesTimeZeroUntilResumed) {
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= 4; ++i)
    targets.push_back(osc("/device/" + std::to_string(i) + "/INTENSITY/DIMMER"));
  b.set_attributes({{"DIMMER", targets}});
  b.set_param_for_attr("DIMMER", "phase_spread", 1.0);
  const float q = static_cast<float>(127.0 / 255.0);
  const std::vector<std::pair<std::string, float>> at_zero = {{"/device/1/INTENSITY/DIMMER", 0.0f},
                                                              {"/device/2/INTENSITY/DIMMER", q},
                                                              {"/device/3/INTENSITY/DIMMER", 1.0f},
                                                              {"/device/4/INTENSITY/DIMMER", q}};
  b.tick_and_publish();
  EXPECT_EQ(received(), at_zero);
  clock->advance(3.3);
  b.tick_and_publish();
  EXPECT_EQ(received(), at_zero);  // the time base is still paused
  b.set_visualizer_paused(false);
  clock->advance(0.25);  // a quarter cycle later every target has moved on by one place
  b.tick_and_publish();
  const auto moved = received();
  ASSERT_EQ(moved.size(), 4u);
  EXPECT_EQ(moved[0].second, q);
  EXPECT_EQ(moved[1].second, 1.0f);
  EXPECT_EQ(moved[2].second, q);
  EXPECT_EQ(moved[3].second, 0.0f);
}

TEST_F(OutputFixture, BytePathsGetWholeLevelsRoundedHalfToEven) {
  b.set_attributes({{"A",
                     {{osc("/circ/1/level"), osc("/sub/2/level"), osc("/subStick/3/level"),
                       osc("/device/1/INTENSITY/DIMMER"), osc("/sub")}}},
                    {"B", {{osc("/circ/9/level")}}}});
  b.set_param_for_attr("A", "amp", 0.0);
  b.set_param_for_attr("A", "offset", 127.5);  // 0.5: 127.5 rounds to 128
  b.set_param_for_attr("B", "amp", 0.0);
  b.set_param_for_attr("B", "offset", 126.5);  // 126.5 rounds to 126
  b.tick_and_publish();
  EXPECT_EQ(received(),
            (std::vector<std::pair<std::string, float>>{{"/circ/1/level", 128.0f},
                                                        {"/sub/2/level", 128.0f},
                                                        {"/subStick/3/level", 128.0f},
                                                        {"/device/1/INTENSITY/DIMMER", 0.5f},
                                                        {"/sub", 0.5f},
                                                        {"/circ/9/level", 126.0f}}));
  EXPECT_EQ(lines, (std::vector<std::string>{out("/circ/1/level 128.0"), out("/sub/2/level 128.0"),
                                             out("/subStick/3/level 128.0"),
                                             out("/device/1/INTENSITY/DIMMER 0.5"), out("/sub 0.5"),
                                             out("/circ/9/level 126.0")}));
}

// A NaN amplitude (the remote control can send one) makes a NaN level: it leaves as 0.0 on every
// path, as the sender sends any NaN, never as a garbage integer.
TEST_F(OutputFixture, ANaNLevelLeavesAsZeroOnBytePathsToo) {
  b.set_attributes({{"A", {{osc("/circ/1/level"), osc("/device/1/INTENSITY/DIMMER")}}}});
  b.set_param_for_attr("A", "amp", std::nan(""));
  b.tick_and_publish();
  EXPECT_EQ(received(), (std::vector<std::pair<std::string, float>>{
                            {"/circ/1/level", 0.0f}, {"/device/1/INTENSITY/DIMMER", 0.0f}}));
  EXPECT_EQ(lines, (std::vector<std::string>{out("/circ/1/level 0.0"),
                                             out("/device/1/INTENSITY/DIMMER 0.0")}));
}

TEST_F(OutputFixture, AGatedGroupSendsItsBlackoutLevelInTheLowPlateau) {
  b.set_attributes({{"G", {{osc("/circ/1/level")}}}});
  b.set_param_for_attr("G", "gate_blackout", true);
  b.set_param_for_attr("G", "blackout", 0.2);
  b.set_param_for_attr("G", "env_low", 2.0);           // rise .25, fall .25, low .5
  b.set_param_for_attr("G", "phase_offset_deg", 270);  // t = 0 sits at 0.75 of the cycle
  b.tick_and_publish();
  EXPECT_EQ(received(), (std::vector<std::pair<std::string, float>>{{"/circ/1/level", 51.0f}}));
}

TEST_F(OutputFixture, RateLimitAppliesToWholeTicks) {
  b.set_attributes({{"A", {{osc("/a/1"), osc("/a/2")}}}});
  b.tick_and_publish();
  EXPECT_EQ(received().size(), 2u);
  clock->advance(0.03);
  b.tick_and_publish();  // 30 ms after the accepted tick: nothing
  EXPECT_TRUE(received().empty());
  clock->advance(0.021);
  b.tick_and_publish();  // 51 ms: sends

  EXPECT_EQ(received().size(), 2u);
  // The rate is 1 to 200 ticks per second: anything else is refused and the rate stays.
  for (const Value& bad : {Value(0.5), Value(0.0), Value(200.5), Value(-1.0),
                           Value(std::numeric_limits<double>::quiet_NaN())}) {
    EXPECT_THROW(b.set_osc_out_rate(bad), std::out_of_range) << bad.repr();
  }
  EXPECT_THROW(b.set_osc_out_rate(Value("fast")), NotANumber);
  try {
    b.set_osc_out_rate(0.5);
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "output rate must be from 1 to 200 ticks per second, got 0.5");
  }
  EXPECT_DOUBLE_EQ(b.real("/ondula/out/rate"), 20.0);
  b.set_osc_out_rate(200);
  EXPECT_DOUBLE_EQ(b.real("/ondula/out/rate"), 200.0);
  b.set_osc_out_rate(1);
  EXPECT_DOUBLE_EQ(b.real("/ondula/out/rate"), 1.0);
  clock->advance(0.5);
  b.tick_and_publish();
  EXPECT_TRUE(received().empty());
  clock->advance(0.51);
  b.tick_and_publish();
  EXPECT_EQ(received().size(), 2u);
}

TEST_F(OutputFixture, SwitchingOutputOnPingsThenReports) {
  b.set_attributes({{"A", {{osc("/a/1")}}}});
  b.set_osc_out_enabled(false);
  EXPECT_EQ(lines, (std::vector<std::string>{"[Backend] OSC OUT enabled=False target=127.0.0.1:" +
                                             std::to_string(sink.port())}));
  tick();
  b.osc_send("/test", {1});
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(lines.size(), 1u);

  lines.clear();
  clock->advance(-clock->wall() + 1.7e9);  // the wall clock back at 1700000000.0
  b.set_osc_out_enabled(1);
  const auto ping = read_float_message(sink.receive().value());
  EXPECT_EQ(ping.address, "/ping");
  EXPECT_EQ(ping.args, std::vector<float>{1.7e9f});  // the wall clock, as float32
  EXPECT_EQ(lines, (std::vector<std::string>{out("/ping 1700000000.0"),
                                             "[Backend] OSC OUT enabled=True target=127.0.0.1:" +
                                                 std::to_string(sink.port())}));
  tick();
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(OutputFixture, TargetSettings) {
  EXPECT_EQ(b.osc_out_ip(), "127.0.0.1");
  EXPECT_EQ(b.osc_out_port(), sink.port());
  EXPECT_THROW(b.set_osc_out_target("10.0.0.1", "x"), NotANumber);
  EXPECT_EQ(b.osc_out_ip(), "127.0.0.1");
  EXPECT_EQ(b.osc_out_port(), sink.port());
  b.set_osc_out_target(Value(), "7001");
  EXPECT_EQ(b.osc_out_ip(), "127.0.0.1");
  EXPECT_EQ(b.osc_out_port(), 7001);
  b.set_osc_out_target("localhost", std::to_string(sink.port()));
  EXPECT_EQ(b.osc_out_ip(), "localhost");  // the name as given; the sender resolves it
  EXPECT_EQ(lines, (std::vector<std::string>{"[Backend] OSC OUT target set to 127.0.0.1:7001",
                                             "[Backend] OSC OUT target set to localhost:" +
                                                 std::to_string(sink.port())}));
  EXPECT_TRUE(received().empty());  // no ping
  lines.clear();
  b.osc_send("/test", {1, "2"});
  b.osc_send("test", {1});  // no leading slash: nothing
  const auto got = sink.drain(150);
  ASSERT_EQ(got.size(), 1u);
  const auto m = read_float_message(got[0]);
  EXPECT_EQ(m.address, "/test");
  EXPECT_EQ(m.args, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(lines, (std::vector<std::string>{out("/test (1.0, 2.0)")}));
}

TEST_F(OutputFixture, AFailingGroupEndsTheTickAfterTheGroupsBeforeIt) {
  b.set_attributes({{"A", {{osc("/a/1")}}}, {"B", {{osc("/b/1")}}}, {"C", {{osc("/c/1")}}}});
  b.set_param_for_attr("A", "amp", 0.0);
  b.set_param_for_attr("B#1", "speed", "fast");
  const std::string error =
      "[Backend] tick_and_publish error: parameter 'speed' is not a number: 'fast'";
  for (int i = 0; i < 2; ++i) {  // the same failure on every tick
    lines.clear();
    tick();
    EXPECT_EQ(received(), (std::vector<std::pair<std::string, float>>{{"/a/1", 0.5f}}));
    EXPECT_EQ(lines, (std::vector<std::string>{out("/a/1 0.5"), error}));
  }
  b.set_param_for_attr("B#1", "speed", 1.0);
  tick();
  EXPECT_EQ(received().size(), 3u);
}

// The tick keeps what it sends from one tick to the next: every change of the targets reaches
// the next tick all the same.
TEST_F(OutputFixture, EveryChangeOfTheTargetsReachesTheNextTick) {
  using Paths = std::vector<std::string>;
  const auto paths = [&] {
    Paths got;
    for (const auto& [address, value] : received())
      got.push_back(address);
    return got;
  };
  b.set_attributes({{"A", {{osc("/a/1"), osc("/a/2")}}}, {"B", {{osc("/b/1")}}}});
  tick();
  EXPECT_EQ(paths(), (Paths{"/a/1", "/a/2", "/b/1"}));
  b.add_attribute_target("B", "osc", {.path = "/b/2"});
  tick();
  EXPECT_EQ(paths(), (Paths{"/a/1", "/a/2", "/b/1", "/b/2"}));
  b.remove_attribute_target("A", 0);
  tick();
  EXPECT_EQ(paths(), (Paths{"/a/2", "/b/1", "/b/2"}));
  b.clear_attribute("B");
  tick();
  EXPECT_EQ(paths(), (Paths{"/a/2"}));
  b.set_attributes({{"C", {{osc("/c/1")}}}});
  tick();
  EXPECT_EQ(paths(), (Paths{"/c/1"}));
  b.add_attribute_target("C", "dmx", {.ch = 3});  // not an OSC target: nothing more leaves
  tick();
  EXPECT_EQ(paths(), (Paths{"/c/1"}));
}

}  // namespace
}  // namespace ondula

namespace ondula {
namespace {

TargetRecord formed(const std::string& path, const char* form) {
  return {{"type", "osc"}, {"path", path}, {"form", form}};
}

TargetRecord slotted(const std::string& path, int universe, int slot) {
  return {
      {"type", "osc"}, {"path", path}, {"form", "int255"}, {"universe", universe}, {"slot", slot}};
}

// Every message of the receiver, decoded.
std::vector<osc::DecodedMessage> decoded(testing::UdpSink& sink) {
  std::vector<osc::DecodedMessage> out;
  for (const auto& d : sink.drain(150)) {
    auto r = osc::decode_packet(d);
    EXPECT_TRUE(r.ok()) << r.error;
    for (auto& m : r.messages)
      out.push_back(std::move(m));
  }
  return out;
}

// A target's value form picks the type tag and the scale, and its line shows the value as sent;
// a form wins over the path rules.
TEST_F(OutputFixture, ValueFormsPickTheTagAndScale) {
  b.set_attributes(
      {{"A",
        {{formed("/a", "float01"), formed("/b", "float255"), formed("/c", "int255"),
          formed("/d", "float100"), formed("/circ/1/level", "float01"), osc("/circ/2/level")}}}});
  b.set_param_for_attr("A", "amp", 0.0);
  b.set_param_for_attr("A", "offset", 127.5);
  b.tick_and_publish();
  const auto got = decoded(sink);
  const std::vector<osc::DecodedArg> expected = {0.5f,  127.5f, std::int32_t{128},
                                                 50.0f, 0.5f,   128.0f};
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].args, std::vector<osc::DecodedArg>{expected[i]}) << got[i].address;
  EXPECT_EQ(lines,
            (std::vector<std::string>{out("/a 0.5"), out("/b 127.5"), out("/c 128"), out("/d 50.0"),
                                      out("/circ/1/level 0.5"), out("/circ/2/level 128.0")}));
}

TEST(WireValue, Int255IsTheNearestClampedLevel) {
  const AttributeTarget t{"osc", "/x", 0, "", ValueForm::int255, std::nullopt};
  const auto level = [&](double v) {
    OSCSender::Arg arg;
    write_wire_value(wire_form(t), v, arg);
    return std::get<OSCSender::Int32>(arg).value;
  };
  EXPECT_EQ(level(0.0), 0);
  EXPECT_EQ(level(1.0), 255);
  EXPECT_EQ(level(-0.5), 0);
  EXPECT_EQ(level(1.5), 255);
  EXPECT_EQ(level(std::nan("")), 0);
  for (int k = 0; k <= 255; ++k)
    EXPECT_EQ(level(k / 255.0), k);
}

// With universe blobs on, the targets with a universe and slot leave as one 512-byte blob per
// universe after the other messages; slots nobody drives are 0. Off again, they go one by one.
TEST_F(OutputFixture, UniverseBlobsCarryTheSlottedTargets) {
  b.set_attributes(
      {{"D",
        {{slotted("/dmx/universe/1/1", 1, 1), osc("/other"), slotted("/dmx/universe/1/3", 1, 3),
          slotted("/dmx/universe/2/512", 2, 512)}}},
       {"E", {{slotted("/dmx/universe/1/2", 1, 2)}}}});
  b.set_param_for_attr("D", "amp", 0.0);
  b.set_param_for_attr("D", "offset", 127.5);
  b.set_param_for_attr("E", "amp", 0.0);
  b.set_param_for_attr("E", "offset", 255.0);
  b.set_universe_blobs(true);
  EXPECT_EQ(lines, std::vector<std::string>{"[Backend] OSC OUT universe blobs=True"});
  lines.clear();
  b.tick_and_publish();
  const auto got = decoded(sink);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].address, "/other");
  std::vector<std::uint8_t> one(512, 0), two(512, 0);
  one[0] = 128;
  one[1] = 255;
  one[2] = 128;
  two[511] = 128;
  EXPECT_EQ(got[1].address, "/dmx/universe/1");
  EXPECT_EQ(got[1].args, std::vector<osc::DecodedArg>{osc::Blob{one}});
  EXPECT_EQ(got[2].address, "/dmx/universe/2");
  EXPECT_EQ(got[2].args, std::vector<osc::DecodedArg>{osc::Blob{two}});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       out("/other 0.5"), out("/dmx/universe/1 universe 1: 512 slots, 3 driven"),
                       out("/dmx/universe/2 universe 2: 512 slots, 1 driven")}));

  b.set_universe_blobs(false);
  tick();
  std::vector<std::string> one_by_one;
  for (const auto& m : decoded(sink))
    one_by_one.push_back(m.address);
  EXPECT_EQ(one_by_one,
            (std::vector<std::string>{"/dmx/universe/1/1", "/other", "/dmx/universe/1/3",
                                      "/dmx/universe/2/512", "/dmx/universe/1/2"}));
}

// A group that fails ends the tick: the blobs carry the slots of the groups before it alone,
// and say so; the next good tick carries every slot again.
TEST_F(OutputFixture, AFailingGroupLeavesItsSlotsOutOfTheBlobs) {
  b.set_attributes({{"A", {{slotted("/dmx/universe/1/1", 1, 1)}}},
                    {"B", {{slotted("/dmx/universe/1/2", 1, 2), osc("/b")}}},
                    {"C", {{slotted("/dmx/universe/2/1", 2, 1)}}}});
  for (const char* g : {"A", "B", "C"}) {
    b.set_param_for_attr(g, "amp", 0.0);
    b.set_param_for_attr(g, "offset", 255.0);
  }
  b.set_universe_blobs(true);
  b.set_param_for_attr("B#1", "speed", "fast");
  lines.clear();
  tick();
  std::vector<std::uint8_t> one(512, 0);
  one[0] = 255;
  auto got = decoded(sink);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, std::vector<osc::DecodedArg>{osc::Blob{one}});
  EXPECT_EQ(lines.at(0), out("/dmx/universe/1 universe 1: 512 slots, 1 driven"));

  b.set_param_for_attr("B#1", "speed", 1.0);
  lines.clear();
  tick();
  got = decoded(sink);
  ASSERT_EQ(got.size(), 3u);
  one[1] = 255;
  EXPECT_EQ(got[0].address, "/b");
  EXPECT_EQ(got[1].args, std::vector<osc::DecodedArg>{osc::Blob{one}});
  EXPECT_EQ(got[2].address, "/dmx/universe/2");
  EXPECT_EQ(lines.at(1), out("/dmx/universe/1 universe 1: 512 slots, 2 driven"));
}

}  // namespace
}  // namespace ondula

namespace ondula {
namespace {

// An output with nothing to send says so once, and again only after targets came and went.
TEST_F(OutputFixture, AnOutputWithoutTargetsSaysSoOnce) {
  const std::string warning =
      "[Backend] WARN: the output runs but has no targets, so nothing is sent: add some "
      "(Attributes, --rig, /ondula/rig/add) or load a look (--preset, /ondula/effect/apply).";
  const auto warnings = [&] { return std::count(lines.begin(), lines.end(), warning); };
  tick();
  tick();
  EXPECT_EQ(warnings(), 1);
  b.set_attributes({{"A", {{osc("/a/1")}}}});
  tick();
  EXPECT_EQ(received().size(), 1u);
  b.set_attributes({});
  tick();
  tick();
  EXPECT_EQ(warnings(), 2);
}

}  // namespace
}  // namespace ondula
