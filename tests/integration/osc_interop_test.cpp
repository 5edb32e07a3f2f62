// Our OSC output against independent peers: liblo decodes the datagrams we send, and liblo-tools'
// oscdump receives one publishing tick over real UDP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "base/console.h"
#include "core/backend.h"
#include "core/rig_builder.h"
#include "effects/dirs.h"
#include "effects/library.h"
#include "effects/remote.h"
#include "osc/osc_out.h"
#include "support/oscdump.h"
#include "support/udp_sink.h"

extern char** environ;

namespace ondula {
namespace {

using testing::Oscdump;
using testing::UdpSink;

// A message as liblo reads it: path, type tags and the float arguments.
struct LoMessage {
  std::string path;
  std::string types;
  std::vector<float> args;
};

LoMessage lo_decode(std::vector<std::uint8_t> d) {
  int result = 0;
  lo_message m = lo_message_deserialise(d.data(), d.size(), &result);
  if (!m) {
    ADD_FAILURE() << "liblo rejected a datagram, error " << result;
    return {};
  }
  LoMessage out;
  out.path = lo_get_path(d.data(), static_cast<ssize_t>(d.size()));
  const char* types = lo_message_get_types(m);
  out.types = types ? types : "";
  lo_arg** argv = lo_message_get_argv(m);
  for (int i = 0; i < lo_message_get_argc(m); ++i) {
    EXPECT_EQ(out.types[i], 'f');
    // liblo's argument pointers are only 4-byte aligned: copy rather than read through lo_arg.
    float f;
    std::memcpy(&f, argv[i], sizeof f);
    out.args.push_back(f);
  }
  lo_message_free(m);
  return out;
}

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

// A Backend with three groups (one DMX target among them) aimed at `port`.
void route(Backend& b, int port) {
  std::vector<TargetRecord> dimmer;
  for (int i = 1; i <= 4; ++i)
    dimmer.push_back(osc("/devicephase/" + std::to_string(i) + "/INTENSITY/DIMMER"));
  b.set_attributes({{"DIMMER", dimmer},
                    {"RED", {{osc("/circ/1/level"), osc("/sub/2/level")}}},
                    {"PAN", {{osc("/device/9/POSITION/PAN")}}}});
  b.add_attribute_target("RED", "dmx", {.ch = 12});
  b.add_attribute_target("RED", "osc", {.path = "/subStick/3/level"});
  b.set_param_for_attr("DIMMER", "phase_spread", 1.0);
  b.set_param_for_attr("RED", "amp", 60.0);
  b.set_param_for_attr("RED", "phase_spread", 0.5);
  b.set_param_for_attr("PAN", "wave", "linear");
  b.set_osc_out_target("127.0.0.1", port);
}

// What one tick at time base reading t must send: (path, value) in order.
std::vector<std::pair<std::string, double>> expected_tick(Backend& b, double t) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& g : b.get_attributes()) {
    const auto values = b.eval_group_values01_by_index(g.name, t);
    std::size_t i = 0;
    for (const auto& target : g.targets) {
      if (!target.is_osc()) continue;
      const double v = values[i++];
      out.emplace_back(target.path,
                       Backend::use_byte_payload(target.path) ? std::nearbyint(255 * v) : v);
    }
  }
  return out;
}

TEST(OscInterop, LibloDecodesWhatTheSenderSends) {
  UdpSink sink;
  OSCSender sender("127.0.0.1", sink.port());
  sender.send("/circ/5/level", {std::int64_t{128}});
  sender.send("/ping", {1700000000.0});
  sender.send("/none");
  sender.send("/abc", {0.25, "1.0", true});
  const auto got = sink.drain();
  ASSERT_EQ(got.size(), 4u);
  const LoMessage m0 = lo_decode(got[0]);
  EXPECT_EQ(m0.path, "/circ/5/level");
  EXPECT_EQ(m0.types, "f");
  EXPECT_EQ(m0.args, std::vector<float>{128.0f});
  const LoMessage m1 = lo_decode(got[1]);
  EXPECT_EQ(m1.path, "/ping");
  EXPECT_EQ(m1.args, std::vector<float>{1700000000.0f});
  const LoMessage m2 = lo_decode(got[2]);
  EXPECT_EQ(m2.path, "/none");
  EXPECT_EQ(m2.types, "");
  EXPECT_TRUE(m2.args.empty());
  const LoMessage m3 = lo_decode(got[3]);
  EXPECT_EQ(m3.path, "/abc");
  EXPECT_EQ(m3.types, "fff");
  EXPECT_EQ(m3.args, (std::vector<float>{0.25f, 1.0f, 1.0f}));
}

TEST(OscInterop, OneTickArrivesWholeAndInOrder) {
  auto clock = std::make_shared<ManualClock>();
  Backend b(clock);
  UdpSink sink;
  route(b, sink.port());
  b.set_visualizer_paused(false);
  clock->advance(0.3);
  const auto expected = expected_tick(b, b.viz_now());
  std::vector<std::string> lines;
  {
    ConsoleTap tap([&](std::string_view l) { lines.emplace_back(l); });
    b.tick_and_publish();
  }
  const auto got = sink.drain();
  ASSERT_EQ(got.size(), expected.size());
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const LoMessage m = lo_decode(got[i]);
    EXPECT_EQ(m.path, expected[i].first);
    EXPECT_EQ(m.types, "f");
    EXPECT_EQ(m.args, std::vector<float>{static_cast<float>(expected[i].second)}) << m.path;
    EXPECT_EQ(lines[i].rfind("[OSC OUT] " + expected[i].first + " ", 0), 0u) << lines[i];
  }
}

// One line of oscdump, "<timetag> <path> <types> <first argument>", the argument read as a number
// (-1 when it is none).
struct DumpedMessage {
  std::string path;
  std::string types;
  double value = -1;
};
DumpedMessage parse_dump_line(const std::string& line) {
  std::istringstream in(line);
  std::string timetag;
  DumpedMessage m;
  in >> timetag >> m.path >> m.types >> m.value;
  return m;
}

// oscdump is ready once it prints what we send.
bool ready(Backend& b, Oscdump& dump) {
  for (int i = 0; i < 50; ++i) {
    b.osc_send("/ready", {1});
    while (auto l = dump.line(100)) {
      if (l->find("/ready") != std::string::npos) return true;
    }
  }
  return false;
}

TEST(OscInterop, OscdumpDecodesEveryMessageOfATickAlsoInBundles) {
  auto clock = std::make_shared<ManualClock>();
  Backend b(clock);
  Oscdump dump;
  route(b, dump.port());

  ASSERT_TRUE(ready(b, dump)) << "oscdump did not start";

  b.set_visualizer_paused(false);
  for (const SendForm form :
       {SendForm{}, SendForm{.bundle = true, .bundle_bytes = 128}, SendForm{.bundle = true}}) {
    SCOPED_TRACE(form.bundle ? form.bundle_bytes : 0);
    b.set_output_form(form);
    clock->advance(0.7);
    const auto expected = expected_tick(b, b.viz_now());
    b.tick_and_publish();
    // Each line: "<timetag> <path> f <value as %f>", also for the messages of a bundle.
    for (const auto& [path, value] : expected) {
      const auto l = dump.line(3000);
      ASSERT_TRUE(l) << "missing " << path;
      const DumpedMessage got = parse_dump_line(*l);
      EXPECT_EQ(got.path, path) << *l;
      EXPECT_EQ(got.types, "f");
      EXPECT_NEAR(got.value, static_cast<float>(value), 1e-6) << path;
    }
  }
}

// An int255 target leaves as ',i' and a universe as one ',b' of 512 bytes: oscdump reads both.
TEST(OscInterop, OscdumpReadsIntegersAndUniverseBlobs) {
  Backend b;
  Oscdump dump;
  route(b, dump.port());
  ASSERT_TRUE(ready(b, dump)) << "oscdump did not start";

  const auto slotted = [](const std::string& path, const char* form, int slot) {
    return TargetRecord{
        {"type", "osc"}, {"path", path}, {"form", form}, {"universe", 3}, {"slot", slot}};
  };
  b.set_attributes({{"D",
                     {{slotted("/dmx/universe/3/1", "int255", 1),
                       slotted("/dmx/universe/3/2", "float01", 2)}}}});
  b.set_param_for_attr("D", "amp", 0.0);
  b.set_param_for_attr("D", "offset", 200.0);
  b.tick_and_publish();
  const auto first = dump.line(3000);
  const auto second = dump.line(3000);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->find(" /dmx/universe/3/1 i 200"), std::string::npos) << *first;
  EXPECT_NE(second->find(" /dmx/universe/3/2 f 0.784314"), std::string::npos) << *second;

  b.set_universe_blobs(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // past the rate limit
  b.tick_and_publish();
  const auto blob = dump.line(3000);
  ASSERT_TRUE(blob);
  // liblo prints a blob as its size and then its bytes in hex.
  EXPECT_NE(blob->find(" /dmx/universe/3 b [512 byte blob]"), std::string::npos) << *blob;
}

// The shipped look for QLC+ puts its twelve dimmers on QLC+'s own addresses: its universe 1 is
// /0/dmx, a float 0..1 per channel, as QLC+'s OSC input takes them.
TEST(OscInterop, TheShippedQlcLookSendsQlcsAddresses) {
  Backend b;
  Oscdump dump;
  b.set_osc_out_target("127.0.0.1", dump.port());
  ASSERT_TRUE(ready(b, dump)) << "oscdump did not start";
  EffectLibrary library(b, effects_dirs_for(ONDULA_SOURCE_DIR));
  ASSERT_EQ(recall_preset(library, "QLC+ 12 dimmers", false), std::nullopt);
  b.set_visualizer_paused(false);
  b.tick_and_publish();
  for (int channel = 1; channel <= 12; ++channel) {
    const auto l = dump.line(3000);
    ASSERT_TRUE(l) << "missing channel " << channel;
    const DumpedMessage got = parse_dump_line(*l);
    EXPECT_EQ(got.path, "/0/dmx/" + std::to_string(channel)) << *l;
    EXPECT_EQ(got.types, "f") << *l;
    EXPECT_GE(got.value, 0.0);
    EXPECT_LE(got.value, 1.0);
  }
}

// The console templates on the wire, made as --rig makes them: Eos takes a channel's intensity
// in percent on /eos/chan/N/intens, grandMA3 an executor fader's 0..100 on
// /gma3/Page1/FaderN (its OSC line's prefix "gma3"). Both as floats, one message per target.
TEST(OscInterop, EosAndGrandMa3RigsSendTheirConsolesAddressesInPercent) {
  Backend b;
  Oscdump dump;
  b.set_osc_out_target("127.0.0.1", dump.port());
  ASSERT_TRUE(ready(b, dump)) << "oscdump did not start";
  apply_rig_spec(b, parse_rig_spec("DIMMER=eos:1:1x12"));
  apply_rig_spec(b, parse_rig_spec("WASH=gma3:1:201x3"));
  // Still levels the wire can be checked against: full on Eos, half on grandMA3.
  b.set_param_for_attr("DIMMER", "amp", 0.0);
  b.set_param_for_attr("DIMMER", "offset", 255.0);
  b.set_param_for_attr("WASH", "amp", 0.0);
  b.set_param_for_attr("WASH", "offset", 127.5);
  b.set_visualizer_paused(false);
  b.tick_and_publish();

  std::map<std::string, std::pair<std::string, double>> got;  // path: type tags, value
  while (got.size() < 15) {
    const auto l = dump.line(3000);
    ASSERT_TRUE(l) << "only " << got.size() << " of 15 messages arrived";
    const DumpedMessage m = parse_dump_line(*l);
    got[m.path] = {m.types, m.value};
  }
  for (int channel = 1; channel <= 12; ++channel) {
    const std::string path = "/eos/chan/" + std::to_string(channel) + "/intens";
    ASSERT_TRUE(got.count(path)) << path;
    EXPECT_EQ(got[path].first, "f") << path;
    EXPECT_NEAR(got[path].second, 100.0, 1e-4) << path;
  }
  for (int executor = 201; executor <= 203; ++executor) {
    const std::string path = "/gma3/Page1/Fader" + std::to_string(executor);
    ASSERT_TRUE(got.count(path)) << path;
    EXPECT_EQ(got[path].first, "f") << path;
    EXPECT_NEAR(got[path].second, 50.0, 1e-4) << path;
  }
}

}  // namespace
}  // namespace ondula
