// Several destinations on the wire: real UDP receivers on 127.0.0.1, each taking every tick in
// its own form, and a failing one said once a minute while the others go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "core/backend.h"
#include "osc/decoder.h"
#include "osc/osc_out.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

using testing::UdpSink;

TargetRecord slotted(int slot) {
  return {{"type", "osc"},
          {"path", "/dmx/universe/1/" + std::to_string(slot)},
          {"form", "float01"},
          {"universe", 1},
          {"slot", slot}};
}

struct Received {
  std::size_t datagrams = 0;
  std::vector<osc::DecodedMessage> messages;
};

Received receive(UdpSink& sink) {
  Received got;
  for (const auto& d : sink.drain(150)) {
    ++got.datagrams;
    auto r = osc::decode_packet(d);
    EXPECT_TRUE(r.ok()) << r.error;
    for (auto& m : r.messages)
      got.messages.push_back(std::move(m));
  }
  return got;
}

struct Destinations : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Backend b{clock};
  std::vector<std::string> lines;
  ConsoleTap tap{[this](std::string_view l) { lines.emplace_back(l); }};

  Destinations() {
    // Four slots with four levels apart, so every form shows them.
    b.set_attributes({{"D", {{slotted(1), slotted(2), slotted(3), slotted(4)}}}});
    b.set_param_for_attr("D", "phase_spread", 1.0);
    b.set_visualizer_paused(false);
    clock->advance(0.3);
  }
  void tick() {
    clock->advance(0.06);
    b.tick_and_publish();
  }
};

// The same tick goes to each: per message, in one bundle, and as one universe blob, with the
// same levels.
TEST_F(Destinations, EachGetsTheSameTickInItsOwnForm) {
  UdpSink per_message, bundled, blob;
  b.set_out_destinations({{"127.0.0.1", per_message.port(), OutForm::follow},
                          {"127.0.0.1", bundled.port(), OutForm::bundle},
                          {"127.0.0.1", blob.port(), OutForm::blob}});
  tick();
  const Received a = receive(per_message);
  const Received c = receive(bundled);
  const Received d = receive(blob);
  ASSERT_EQ(a.datagrams, 4u);
  EXPECT_EQ(c.datagrams, 1u);
  ASSERT_EQ(d.datagrams, 1u);
  ASSERT_EQ(c.messages.size(), 4u);
  std::vector<std::uint8_t> levels(512, 0);
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(a.messages[k].address, "/dmx/universe/1/" + std::to_string(k + 1));
    EXPECT_EQ(c.messages[k].address, a.messages[k].address);
    EXPECT_EQ(c.messages[k].args, a.messages[k].args);
    const float v = std::get<float>(a.messages[k].args.at(0));
    levels[k] = static_cast<std::uint8_t>(std::lround(v * 255.0f));
  }
  // Levels apart: the tick did not send one value four times.
  EXPECT_FALSE(levels[0] == levels[1] && levels[1] == levels[2] && levels[2] == levels[3]);
  EXPECT_EQ(d.messages.at(0).address, "/dmx/universe/1");
  EXPECT_EQ(d.messages.at(0).args, std::vector<osc::DecodedArg>{osc::Blob{levels}});

  // The next tick, with the datagrams only rewritten, still agrees everywhere.
  tick();
  const Received a2 = receive(per_message);
  const Received c2 = receive(bundled);
  ASSERT_EQ(a2.messages.size(), 4u);
  ASSERT_EQ(c2.messages.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_EQ(c2.messages[k].args, a2.messages[k].args);
  EXPECT_NE(a2.messages[0].args, a.messages[0].args);
  EXPECT_EQ(receive(blob).datagrams, 1u);

  // One target in place of all: the others hear nothing more.
  b.set_osc_out_target("127.0.0.1", per_message.port());
  EXPECT_EQ(b.out_destinations().size(), 1u);
  tick();
  EXPECT_EQ(receive(per_message).datagrams, 4u);
  EXPECT_EQ(receive(bundled).datagrams, 0u);
  EXPECT_EQ(receive(blob).datagrams, 0u);
}

// A destination the system refuses (a broadcast address without --allow-broadcast: nothing
// leaves the host) is said once a minute by name; the other gets every tick.
TEST_F(Destinations, AFailingOneIsSaidOnceAMinuteAndTheOthersGoOn) {
  UdpSink good;
  b.set_out_destinations(
      {{"255.255.255.255", 9, OutForm::follow}, {"127.0.0.1", good.port(), OutForm::follow}});
  const std::string warning =
      "[OSC OUT] WARN: sending to 255.255.255.255:9 fails: Permission denied (said at most once "
      "a minute)";
  const auto warnings = [&] { return std::count(lines.begin(), lines.end(), warning); };
  lines.clear();
  for (int t = 0; t < 3; ++t) {
    tick();
    EXPECT_EQ(receive(good).datagrams, 4u);
  }
  EXPECT_EQ(warnings(), 1);
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find("WARN") != std::string::npos && l != warning;
  }));
  clock->advance(OSCSender::kFailureReportEvery);
  tick();
  EXPECT_EQ(receive(good).datagrams, 4u);
  EXPECT_EQ(warnings(), 2);
}

TEST_F(Destinations, TheListKeepsItsRules) {
  const OutDestination first{"127.0.0.1", 7000, OutForm::follow};
  EXPECT_THROW(b.set_out_destinations({}), std::invalid_argument);
  EXPECT_THROW(b.set_out_destinations({first, first}), std::invalid_argument);
  std::vector<OutDestination> nine;
  for (int k = 0; k < 9; ++k)
    nine.push_back({"127.0.0.1", 7000 + k, OutForm::follow});
  EXPECT_THROW(b.set_out_destinations(nine), std::invalid_argument);
  EXPECT_EQ(b.out_destinations(), std::vector<OutDestination>{first});

  nine.pop_back();
  b.set_out_destinations(nine);
  EXPECT_THROW(b.add_out_destination({"127.0.0.2", 7000, OutForm::follow}), std::length_error);
  b.add_out_destination({"127.0.0.1", 7001, OutForm::blob});  // there already: its form changes
  EXPECT_EQ(b.out_destinations()[1].form, OutForm::blob);
  EXPECT_EQ(b.read("/ondula/out/destinations").to_text().substr(0, 46),
            "127.0.0.1:7000, 127.0.0.1:7001,blob, 127.0.0.1");

  // The first one removed: the next is the target now.
  EXPECT_TRUE(b.remove_out_destination("127.0.0.1", 7000));
  EXPECT_FALSE(b.remove_out_destination("127.0.0.1", 7000));
  EXPECT_EQ(b.read("/ondula/out/target"), Value("127.0.0.1:7001"));
  for (int k = 2; k < 8; ++k)
    EXPECT_TRUE(b.remove_out_destination(" 127.0.0.1 ", 7000 + k));
  EXPECT_THROW(b.remove_out_destination("127.0.0.1", 7001), std::logic_error);
}

}  // namespace
}  // namespace ondula
