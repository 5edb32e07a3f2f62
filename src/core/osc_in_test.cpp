// The remote-control routes: address and arguments in, console lines and Backend state out.
#include "core/osc_in.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "base/console.h"
#include "core/backend.h"

namespace ondula {
namespace {

using namespace std::string_literals;
using Args = std::vector<osc::DecodedArg>;

TargetRecord osc_target(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

class Routes : public ::testing::Test {
 public:
  Routes() {
    b.set_attributes({{"DIMMER", {{osc_target("/d/1"), osc_target("/d/2"), osc_target("/d/3")}}},
                      {"RED", {{osc_target("/circ/1/level")}}},
                      {"PAN", {{osc_target("/p/1")}}}});
  }

  std::vector<std::string> route(const std::string& address, const Args& args) {
    std::vector<std::string> lines;
    std::mutex m;
    ConsoleTap tap([&](std::string_view line) {
      std::lock_guard lock(m);
      lines.emplace_back(line);
    });
    server.on_any(address, args);
    return lines;
  }

  // A group's parameter, or a target's merged parameter when `ordinal` is given.
  Value param(const std::string& group, const std::string& key, std::int64_t ordinal = 0) {
    const ParamSet p =
        ordinal ? b.merge_params_for_index(group, ordinal) : b.get_attr_params(group);
    const Value* v = p.find(key);
    return v ? *v : Value("<absent>");
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Backend b{clock};
  OSCInServer server{b, "127.0.0.1", 0};  // routes only: never started
};

struct Case {
  std::string address;
  Args args;
  std::string args_text;           // {args} of the RECV line
  std::vector<std::string> lines;  // printed after the RECV line
  std::function<void(Routes&, Backend&)> check;
};

void run_cases(Routes& fixture, Backend& b, const std::vector<Case>& cases,
               const std::function<std::vector<std::string>(const Case&)>& route) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.args_text);
    std::vector<std::string> expected = {"[OSC IN] RECV  " + c.address + "  " + c.args_text};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(route(c), expected);
    if (c.check) c.check(fixture, b);
  }
}

TEST_F(Routes, GlobalRoutes) {
  const std::vector<Case> cases = {
      {"/ONDULA/SPEED",
       {2.5f},
       "(2.5,)",
       {"[OSC IN] -> set_speed(2.5)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/speed"), 2.5); }},
      // A tail value wins over the arguments; only the last segment counts.
      {"/ondula/speed/1.5",
       {9.0f},
       "(9.0,)",
       {"[OSC IN] -> set_speed(1.5)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/speed"), 1.5); }},
      {"/ondula/speed/x/0.75", {}, "()", {"[OSC IN] -> set_speed(0.75)"}, nullptr},
      // Without a readable value the current speed stays.
      {"/ondula/speed",
       {"fast"s},
       "('fast',)",
       {"[OSC IN] -> set_speed(0.75)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/speed"), 0.75); }},
      {"/ondula/speed", {}, "()", {"[OSC IN] -> set_speed(0.75)"}, nullptr},
      {"/ondula/speed/1e3", {2.0f}, "(2.0,)", {"[OSC IN] -> set_speed(2.0)"}, nullptr},
      {"/ondula/amp",
       {std::int32_t{100}},
       "(100,)",
       {"[OSC IN] -> set_amp(100.0)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/amp"), 100.0); }},
      {"/ondula/offset/-12.5",
       {},
       "()",
       {"[OSC IN] -> set_offset(-12.5)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/offset"), -12.5); }},
      {"/ondula/wave",
       {"LINEAR"s},
       "('LINEAR',)",
       {"[OSC IN] -> set_wave('linear')"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.text("/ondula/wave"), "linear"); }},
      // A word in the tail is no value: the default applies.
      {"/ondula/wave/linear",
       {},
       "()",
       {"[OSC IN] -> set_wave('curved')"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.text("/ondula/wave"), "curved"); }},
      {"/ondula/env/rise/0.25",
       {},
       "()",
       {"[OSC IN] -> set_env_rise(0.25)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/env/rise"), 0.25); }},
      {"/ondula/env/high", {}, "()", {"[OSC IN] -> set_env_high(0.0)"}, nullptr},
      {"/ondula/env/fall",
       {"x"s},
       "('x',)",
       {"[OSC IN] -> set_env_fall(0.0)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/env/fall"), 0.0); }},
      {"/ondula/Env/LOW",
       {0.5},
       "(0.5,)",
       {"[OSC IN] -> set_env_low(0.5)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/env/low"), 0.5); }},
      {"/ondula/gate/on",
       {},
       "()",
       {"[OSC IN] -> set_gate_blackout(True)"},
       [](Routes&, Backend& b) { EXPECT_TRUE(b.flag("/ondula/gate")); }},
      {"/ondula/gate/off",
       {},
       "()",
       {"[OSC IN] -> set_gate_blackout(False)"},
       [](Routes&, Backend& b) { EXPECT_FALSE(b.flag("/ondula/gate")); }},
      {"/ondula/gate", {std::int32_t{1}}, "(1,)", {"[OSC IN] -> set_gate_blackout(True)"}, nullptr},
      {"/ondula/gate", {}, "()", {"[OSC IN] -> set_gate_blackout(False)"}, nullptr},
      {"/ondula/gate",
       {"yes"s},
       "('yes',)",
       {"[OSC IN] -> set_gate_blackout(True)"},
       [](Routes&, Backend& b) { EXPECT_TRUE(b.flag("/ondula/gate")); }},
      // Above 1.0 a blackout is a byte level.
      {"/ondula/blackout",
       {std::int32_t{128}},
       "(128,)",
       {"[OSC IN] -> set_blackout(0.5019607843137255)"},
       [](Routes&, Backend& b) { EXPECT_NEAR(b.real("/ondula/blackout"), 128.0 / 255.0, 1e-12); }},
      {"/ondula/blackout",
       {0.5f},
       "(0.5,)",
       {"[OSC IN] -> set_blackout(0.5)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/blackout"), 0.5); }},
      {"/ondula/blackout/1.0",
       {},
       "()",
       {"[OSC IN] -> set_blackout(1.0)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/blackout"), 1.0); }},
      {"/ondula/noiser/enabled",
       {true},
       "(True,)",
       {"[OSC IN] -> set_noiser_enabled(True)"},
       [](Routes&, Backend& b) { EXPECT_TRUE(b.flag("/ondula/noiser/enabled")); }},
      {"/ondula/noiser/depth/0.5",
       {},
       "()",
       {"[OSC IN] -> set_noiser_depth(0.5)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/noiser/depth"), 0.5); }},
      {"/ondula/noiser/rate",
       {"x"s},
       "('x',)",
       {"[OSC IN] -> set_noiser_rate(8.0)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/noiser/rate"), 8.0); }},
      {"/ondula/noiser/rate", {}, "()", {"[OSC IN] -> set_noiser_rate(0.0)"}, nullptr},
      {"/ondula/phase/spread",
       {std::int64_t{1}},
       "(1,)",
       {"[OSC IN] -> set_phase_spread(1.0)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/phase/spread"), 1.0); }},
      {"/ondula/phase/offset",
       {std::int32_t{90}},
       "(90,)",
       {"[OSC IN] -> set_phase_offset_deg(90.0)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/phase/offset"), 90.0); }},
      {"/ondula/phase/offset_deg/-45",
       {},
       "()",
       {"[OSC IN] -> set_phase_offset_deg(-45.0)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/phase/offset"), -45.0); }},
      {"/ondula/env/attack",
       {0.25f},
       "(0.25,)",
       {"[OSC IN] WARN: unhandled global route /ondula/env/attack (args=(0.25,))"},
       nullptr},
      {"/ondula/Noiser",
       {},
       "()",
       {"[OSC IN] WARN: unhandled global route /ondula/noiser (args=())"},
       nullptr},
      {"/ondula/attr/DIMMER",
       {},
       "()",
       {"[OSC IN] WARN: unhandled global route /ondula/attr/dimmer (args=())"},
       nullptr},
      {"/ondula/", {}, "()", {"[OSC IN] WARN: empty global tail for /ondula/"}, nullptr},
      {"/ondula", {}, "()", {"[OSC IN] WARN: no route for /ondula (args=())"}, nullptr},
      {"/other/x",
       {std::int32_t{1}, "a"s},
       "(1, 'a')",
       {"[OSC IN] WARN: no route for /other/x (args=(1, 'a'))"},
       nullptr},
  };
  run_cases(*this, b, cases, [&](const Case& c) { return route(c.address, c.args); });
  // Nothing of the above touched a group's parameters (groups are seeded at creation).
  EXPECT_EQ(param("DIMMER", "speed"), Value(1.0));
}

TEST_F(Routes, AttributeRoutes) {
  const std::vector<Case> cases = {
      {"/ondula/attr/DIMMER#2/env/rise/0.3",
       {},
       "()",
       {"[OSC IN] -> set_param_for_attr('DIMMER#2', 'env_rise', 0.3)"},
       [](Routes& r, Backend&) {
         EXPECT_EQ(r.param("DIMMER", "env_rise", 2), Value(0.3));
         EXPECT_EQ(r.param("DIMMER", "env_rise", 1), Value(1.0));
       }},
      {"/ondula/attr/PAN/speed",
       {0.5f},
       "(0.5,)",
       {"[OSC IN] -> set_param_for_attr('PAN', 'speed', 0.5)"},
       [](Routes& r, Backend&) { EXPECT_EQ(r.param("PAN", "speed"), Value(0.5)); }},
      {"/ondula/attr/RED/blackout/128",
       {},
       "()",
       {"[OSC IN] -> set_param_for_attr('RED', 'blackout', 0.5019607843137255)"},
       [](Routes& r, Backend&) { EXPECT_EQ(r.param("RED", "blackout"), Value(128.0 / 255.0)); }},
      {"/ondula/attr/DIMMER/gate_blackout/on",
       {},
       "()",
       {"[OSC IN] -> set_param_for_attr('DIMMER', 'gate_blackout', True)"},
       [](Routes& r, Backend&) { EXPECT_EQ(r.param("DIMMER", "gate_blackout"), Value(true)); }},
      {"/ondula/attr/DIMMER/Gate/Blackout",
       {std::int32_t{0}},
       "(0,)",
       {"[OSC IN] -> set_param_for_attr('DIMMER', 'gate_blackout', False)"},
       nullptr},
      // The target goes to the backend as received; the backend upper-cases it.
      {"/ondula/attr/dimmer/speed/2",
       {},
       "()",
       {"[OSC IN] -> set_param_for_attr('dimmer', 'speed', 2.0)"},
       [](Routes& r, Backend&) { EXPECT_EQ(r.param("DIMMER", "speed"), Value(2.0)); }},
      {"/ONDULA/ATTR/DIMMER/wave",
       {"linear"s},
       "('linear',)",
       {"[OSC IN] -> set_param_for_attr('DIMMER', 'wave', linear)"},
       [](Routes& r, Backend&) { EXPECT_EQ(r.param("DIMMER", "wave"), Value("linear")); }},
      // A word as last segment is part of the key, and a key that is no parameter is refused:
      // it would only fill the store.
      {"/ondula/attr/DIMMER/wave/linear",
       {},
       "()",
       {"[OSC IN] WARN: refused 'wave_linear' for 'DIMMER': no such parameter"},
       [](Routes& r, Backend&) {
         EXPECT_EQ(r.param("DIMMER", "wave_linear"), Value("<absent>"));
         EXPECT_EQ(r.server.unknown_keys(), 1u);
       }},
      {"/ondula/attr/DIMMER#2/colour",
       {1.0f},
       "(1.0,)",
       {"[OSC IN] WARN: refused 'colour' for 'DIMMER#2': no such parameter"},
       [](Routes& r, Backend& b) {
         EXPECT_EQ(r.server.unknown_keys(), 2u);
         EXPECT_EQ(b.get_target_overrides("DIMMER").at(2).find("colour"), nullptr);
       }},
      {"/ondula/attr/PAN/amp",
       {},
       "()",
       {"[OSC IN] -> set_param_for_attr('PAN', 'amp', 0.0)"},
       [](Routes& r, Backend&) { EXPECT_EQ(r.param("PAN", "amp"), Value(0.0)); }},
      // 1e3 is value-like (so not part of the key) but no tail value: the argument is used.
      {"/ondula/attr/PAN/offset/1e3",
       {std::int32_t{12}},
       "(12,)",
       {"[OSC IN] -> set_param_for_attr('PAN', 'offset', 12.0)"},
       nullptr},
      {"/ondula/attr/ DIMMER#1 /phase\\offset",
       {std::int32_t{45}},
       "(45,)",
       {"[OSC IN] -> set_param_for_attr('DIMMER#1', 'phase_offset_deg', 45.0)"},
       [](Routes& r, Backend&) {
         EXPECT_EQ(r.param("DIMMER", "phase_offset_deg", 1), Value(45.0));
       }},
      {"/ondula/attr/RED/noiser/enabled/yes",
       {},
       "()",
       {"[OSC IN] -> set_param_for_attr('RED', 'noiser_enabled', True)"},
       nullptr},
      {"/ondula/attr/RED/Noiser/Rate",
       {"fast"s},
       "('fast',)",
       {"[OSC IN] -> set_param_for_attr('RED', 'noiser_rate', 0.0)"},
       nullptr},
      // A target without '#', which OSC reserves: DIMMER/3/speed is DIMMER#3's speed.
      {"/ondula/attr/DIMMER/3/speed",
       {1.5f},
       "(1.5,)",
       {"[OSC IN] -> set_param_for_attr('DIMMER#3', 'speed', 1.5)"},
       [](Routes& r, Backend&) {
         EXPECT_EQ(r.param("DIMMER", "speed", 3), Value(1.5));
         EXPECT_EQ(r.param("DIMMER", "speed", 2), r.param("DIMMER", "speed"));
       }},
      {"/ondula/attr/PAN/1/phase/offset/90",
       {},
       "()",
       {"[OSC IN] -> set_param_for_attr('PAN#1', 'phase_offset_deg', 90.0)"},
       [](Routes& r, Backend&) { EXPECT_EQ(r.param("PAN", "phase_offset_deg", 1), Value(90.0)); }},
      {"/ondula/attr/DIMMER//",
       {},
       "()",
       {"[OSC IN] WARN: empty attr tail for /ondula/attr/DIMMER//"},
       nullptr},
  };
  run_cases(*this, b, cases, [&](const Case& c) { return route(c.address, c.args); });
}

// The masters, the tempo, tap tempo, "beats" and Link (only ever switched off here: Link on
// joins the local network, which tests do only inside a network namespace of their own).
TEST_F(Routes, MusicalRoutes) {
  const std::vector<Case> cases = {
      {"/ondula/master/speed",
       {2.0f},
       "(2.0,)",
       {"[OSC IN] -> set_master_speed(2.0)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/master/speed"), 2.0); }},
      {"/ondula/Master/Size/0.5",
       {},
       "()",
       {"[OSC IN] -> set_master_size(0.5)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/master/size"), 0.5); }},
      // Without a value a master keeps its own; out of range it is clamped.
      {"/ondula/master/size", {}, "()", {"[OSC IN] -> set_master_size(0.5)"}, nullptr},
      {"/ondula/master/speed",
       {std::int32_t{7}},
       "(7,)",
       {"[OSC IN] -> set_master_speed(7.0)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/master/speed"), 4.0); }},
      {"/ondula/master/size",
       {"big"s},
       "('big',)",
       {"[OSC IN] -> set_master_size('big')",
        "[OSC IN] ERROR set_master_size: master size must be a number, not 'big'"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/master/size"), 0.5); }},
      {"/ondula/master/gain",
       {1.0f},
       "(1.0,)",
       {"[OSC IN] WARN: unhandled global route /ondula/master/gain (args=(1.0,))"},
       nullptr},
      {"/ondula/bpm",
       {128.0f},
       "(128.0,)",
       {"[OSC IN] -> set_bpm(128.0)"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/bpm"), 128.0); }},
      {"/ondula/bpm/0",
       {},
       "()",
       {"[OSC IN] -> set_bpm(0.0)",
        "[OSC IN] ERROR set_bpm: the tempo must be a number from 20 to 300 BPM, not 0.0"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/bpm"), 128.0); }},
      {"/ondula/bpm",
       {"fast"s},
       "('fast',)",
       {"[OSC IN] -> set_bpm('fast')",
        "[OSC IN] ERROR set_bpm: the tempo must be a number from 20 to 300 BPM, not 'fast'"},
       nullptr},
      {"/ondula/bpm",
       {std::numeric_limits<float>::quiet_NaN()},
       "(nan,)",
       {"[OSC IN] -> set_bpm(nan)",
        "[OSC IN] ERROR set_bpm: the tempo must be a number from 20 to 300 BPM, not nan"},
       [](Routes&, Backend& b) { EXPECT_EQ(b.real("/ondula/bpm"), 128.0); }},
      {"/ondula/attr/DIMMER/beats",
       {1.0f},
       "(1.0,)",
       {"[OSC IN] -> set_param_for_attr('DIMMER', 'beats', 1.0)"},
       [](Routes& r, Backend&) { EXPECT_EQ(r.param("DIMMER", "beats"), Value(1.0)); }},
      {"/ondula/attr/DIMMER#2/beats/0.25",
       {},
       "()",
       {"[OSC IN] -> set_param_for_attr('DIMMER#2', 'beats', 0.25)"},
       [](Routes& r, Backend&) { EXPECT_EQ(r.param("DIMMER", "beats", 2), Value(0.25)); }},
      {"/ondula/attr/DIMMER/beats",
       {-2.0f},
       "(-2.0,)",
       {"[OSC IN] WARN: refused beats=-2.0 for 'DIMMER': outside 0.0..1000000.0"},
       [](Routes& r, Backend&) { EXPECT_EQ(r.param("DIMMER", "beats"), Value(1.0)); }},
      {"/ondula/attr/DIMMER/beats",
       {"two"s},
       "('two',)",
       {"[OSC IN] -> set_param_for_attr('DIMMER', 'beats', two)",
        "[OSC IN] ERROR set_param_for_attr(DIMMER, beats, two): beats must be 0 (free on its "
        "speed) or a number of beats above 0, not 'two'"},
       [](Routes& r, Backend&) { EXPECT_EQ(r.param("DIMMER", "beats"), Value(1.0)); }},
      {"/ondula/link",
       {std::int32_t{0}},
       "(0,)",
       {"[OSC IN] -> set_link_enabled(False)", "[Link] Disabled."},
       [](Routes&, Backend& b) { EXPECT_FALSE(b.flag("/ondula/link")); }},
  };
  run_cases(*this, b, cases, [&](const Case& c) { return route(c.address, c.args); });

  // A tap is a time: the first of a series gives no tempo, the next one its tempo.
  EXPECT_EQ(route("/ondula/tap", {}), (std::vector<std::string>{"[OSC IN] RECV  /ondula/tap  ()",
                                                                "[OSC IN] -> tap_tempo() = None"}));
  clock->advance(0.5);
  EXPECT_EQ(route("/ondula/tap", {}),
            (std::vector<std::string>{"[OSC IN] RECV  /ondula/tap  ()",
                                      "[OSC IN] -> tap_tempo() = 120.0"}));
  EXPECT_EQ(b.real("/ondula/bpm"), 120.0);
}

// Every line one incoming datagram causes, its warnings included, is a per-message line: a
// sender that floods the port with bad datagrams cannot fill the log file past its cap.
TEST_F(Routes, EveryLineADatagramCausesIsPerMessage) {
  struct Recorder : ConsoleSink {
    void write_lines(std::string_view text, LineKind kind) override {
      std::lock_guard lock(m);
      lines.emplace_back(text, kind);
    }
    std::mutex m;
    std::vector<std::pair<std::string, LineKind>> lines;
  } sink;
  install_console_sink(&sink);
  const std::uint8_t garbage[] = {'/', 'x', 0, 0, ',', 'f', 0};
  server.handle_datagram(garbage, "127.0.0.1", 9);
  server.on_any("/nowhere", {1.0f});
  server.on_any("/ondula/attr/DIMMER/amp", {-1e30f});
  server.on_any("/ondula/attr/DIMMER/speed", {2.0f});
  server.on_any("/ondula/master/gain", {1.0f});
  install_console_sink(nullptr);
  ASSERT_EQ(sink.lines.size(), 9u);
  for (const auto& [text, kind] : sink.lines)
    EXPECT_EQ(kind, LineKind::per_message) << text;
}

// What a hostile sender puts in addresses and arguments never breaks a line, forges one, makes
// one long or gets past the log's cap: every line is one line of bounded length, per message.
TEST_F(Routes, HostileTextStaysOneBoundedPerMessageLine) {
  const std::string forged = "x\n[Backend] OSC OUT target set to 10.9.9.9:7000\r";
  const std::string long_text(60000, 'n');
  const std::string broken = "\xff\xfe\xc3(\x1b[2J";
  b.set_effect_command_handler(
      [](const EffectCommand& c) { throw std::runtime_error("cannot: " + c.name); });
  struct Line {
    std::string text;
    LineKind kind;
  };
  std::vector<Line> lines;
  std::mutex m;
  ConsoleTap tap([&](std::string_view line, LineKind kind) {
    std::lock_guard lock(m);
    lines.push_back({std::string(line), kind});
  });
  for (const std::string& t : {forged, long_text, broken}) {
    const std::vector<std::pair<std::string, Args>> messages = {
        {"/ondula/" + t, {}},
        {"/other/" + t, {t}},
        {"/ondula/speed/" + t, {t}},
        {"/ondula/attr/" + t + "/amp", {0.5f}},
        {"/ondula/attr/DIMMER/" + t, {0.5f}},
        {"/ondula/attr/DIMMER/" + t + "/", {}},
        {"/ondula/attr/DIMMER/beats", {t}},
        {"/ondula/attr/DIMMER/wave", {t}},
        {"/ondula/wave", {t}},
        {"/ondula/bpm", {t}},
        {"/ondula/master/speed", {t}},
        {"/ondula/out/target", {t, std::int32_t{7000}}},
        {"/ondula/effect/apply", {t, std::int32_t{1}}},
        {"/ondula/effect/save", {t}},
        {"/ondula/effect/delete", {t}},
        {"/ondula/effect/" + t, {t}},
        {"/ondula/speed", {osc::Blob{std::vector<std::uint8_t>(t.begin(), t.end())}}},
        {"/ondula/speed", Args(100, osc::DecodedArg{t})},
    };
    for (const auto& [address, args] : messages)
      server.on_any(address, args);
    std::vector<std::uint8_t> garbage(t.begin(), t.end());
    server.handle_datagram(garbage, "127.0.0.1", 9);
  }
  ASSERT_GE(lines.size(), 3u * 19u);
  for (const Line& line : lines) {
    EXPECT_EQ(line.kind, LineKind::per_message) << line.text.substr(0, 300);
    EXPECT_EQ(line.text.find_first_of("\n\r\x1b"), std::string::npos) << line.text.substr(0, 300);
    // The longest: 16 arguments of 200 characters, each escaped in at most 4 bytes.
    EXPECT_LT(line.text.size(), 16u * 4u * 220u) << line.text.substr(0, 300);
    EXPECT_EQ(line.text.find("\xff"), std::string::npos) << line.text.substr(0, 300);
    EXPECT_EQ(line.text.find(std::string(201, 'n')), std::string::npos) << line.text.substr(0, 300);
  }
}

TEST_F(Routes, TextLongerThanAParameterTakesIsRefused) {
  const std::string padded = "linear" + std::string(300, ' ');
  EXPECT_EQ(route("/ondula/attr/DIMMER/wave", {padded}).back(),
            "[OSC IN] WARN: refused wave for 'DIMMER': text of 306 bytes, longer than 256");
  EXPECT_EQ(route("/ondula/wave", {padded}).back(),
            "[OSC IN] WARN: refused wave: text of 306 bytes, longer than 256");
  EXPECT_EQ(param("DIMMER", "wave"), Value("curved"));
  EXPECT_EQ(b.text("/ondula/wave"), "curved");
  // Up to the cap, the text is read as before.
  route("/ondula/attr/DIMMER/wave", {"linear" + std::string(250, ' ')});
  EXPECT_EQ(param("DIMMER", "wave"), Value("linear"));
}

TEST_F(Routes, EffectRoutesHandTheirCommandToTheInstalledHandler) {
  std::vector<std::string> seen;
  const auto text = [](const EffectCommand& c) {
    return std::string(effect_command_operation(c.kind)) + "|" + c.name + "|" +
           (c.merge ? "merge" : "replace");
  };
  // Without a library the routes say so and hand nothing over.
  EXPECT_EQ(route("/ondula/effect/list", {}),
            (std::vector<std::string>{"[OSC IN] RECV  /ondula/effect/list  ()",
                                      "[OSC IN] WARN: no effect library for /ondula/effect/list"}));

  b.set_effect_command_handler([&](const EffectCommand& c) {
    seen.push_back(text(c));
    if (c.name == "boom") throw std::runtime_error("disk full");
  });
  const std::vector<Case> cases = {
      {"/ondula/effect/apply",
       {"Dimmer chase"s},
       "('Dimmer chase',)",
       {"[OSC IN] -> apply_preset('Dimmer chase', merge=False)"},
       [&](Routes&, Backend&) { EXPECT_EQ(seen.back(), "apply_preset|Dimmer chase|replace"); }},
      {"/ONDULA/Effect/Apply",
       {"Wash"s, std::int32_t{1}},
       "('Wash', 1)",
       {"[OSC IN] -> apply_preset('Wash', merge=True)"},
       [&](Routes&, Backend&) { EXPECT_EQ(seen.back(), "apply_preset|Wash|merge"); }},
      {"/ondula/effect/save",
       {"../x"s},
       "('../x',)",
       {"[OSC IN] -> save_effect('../x')"},
       [&](Routes&, Backend&) { EXPECT_EQ(seen.back(), "save_effect|../x|replace"); }},
      {"/ondula/effect/list", {}, "()", {"[OSC IN] -> list_presets()"}, nullptr},
      {"/ondula/effect/delete",
       {"Wash"s},
       "('Wash',)",
       {"[OSC IN] -> delete_effect('Wash')"},
       [&](Routes&, Backend&) { EXPECT_EQ(seen.back(), "delete_effect|Wash|replace"); }},
      // A failure of the handler is said and the server goes on.
      {"/ondula/effect/save",
       {"boom"s},
       "('boom',)",
       {"[OSC IN] -> save_effect('boom')", "[OSC IN] ERROR save_effect('boom'): disk full"},
       nullptr},
      // The name is a string argument; nothing is handed over without one.
      {"/ondula/effect/apply",
       {},
       "()",
       {"[OSC IN] WARN: /ondula/effect/apply needs the effect name as a string (args=())"},
       nullptr},
      {"/ondula/effect/delete",
       {std::int32_t{3}},
       "(3,)",
       {"[OSC IN] WARN: /ondula/effect/delete needs the effect name as a string (args=(3,))"},
       nullptr},
      {"/ondula/effect/rename",
       {"a"s},
       "('a',)",
       {"[OSC IN] WARN: unhandled global route /ondula/effect/rename (args=('a',))"},
       nullptr},
      {"/ondula/effect",
       {},
       "()",
       {"[OSC IN] WARN: unhandled global route /ondula/effect (args=())"},
       nullptr},
  };
  run_cases(*this, b, cases, [&](const Case& c) { return route(c.address, c.args); });
  EXPECT_EQ(seen.size(), 6u);
}

// After the name, a float is the fade and anything else the merge flag, in either order; before
// fades any second argument meant merge, and for what is no float it still does.
TEST_F(Routes, ApplyReadsMergeAndFadeByType) {
  std::optional<EffectCommand> seen;
  b.set_effect_command_handler([&](const EffectCommand& c) { seen = c; });
  struct ApplyCase {
    Args args;
    bool merge;
    std::optional<double> fade;
    std::string line;
  };
  const ApplyCase cases[] = {
      {{"W"s}, false, std::nullopt, "[OSC IN] -> apply_preset('W', merge=False)"},
      {{"W"s, std::int32_t{1}}, true, std::nullopt, "[OSC IN] -> apply_preset('W', merge=True)"},
      {{"W"s, true}, true, std::nullopt, "[OSC IN] -> apply_preset('W', merge=True)"},
      {{"W"s, false}, false, std::nullopt, "[OSC IN] -> apply_preset('W', merge=False)"},
      {{"W"s, "yes"s}, true, std::nullopt, "[OSC IN] -> apply_preset('W', merge=True)"},
      {{"W"s, 2.0f}, false, 2.0, "[OSC IN] -> apply_preset('W', merge=False, fade=2.0)"},
      {{"W"s, std::int32_t{1}, 0.5f},
       true,
       0.5,
       "[OSC IN] -> apply_preset('W', merge=True, fade=0.5)"},
      {{"W"s, 0.0f, std::int32_t{1}},
       true,
       0.0,
       "[OSC IN] -> apply_preset('W', merge=True, fade=0.0)"},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.line);
    seen.reset();
    EXPECT_EQ(route("/ondula/effect/apply", c.args).back(), c.line);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->merge, c.merge);
    EXPECT_EQ(seen->fade_s, c.fade);
  }
  // A fade that is no duration is refused with a line, and nothing is recalled.
  for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), 1e9f}) {
    seen.reset();
    EXPECT_NE(route("/ondula/effect/apply", {"W"s, bad}).back().find("refused: a fade is 0 to"),
              std::string::npos);
    EXPECT_FALSE(seen);
  }
}

TEST_F(Routes, IntensityMasterBlackoutAndFadeTime) {
  route("/ondula/master/intensity", {0.25f});
  EXPECT_EQ(b.real("/ondula/master/intensity"), 0.25);
  route("/ondula/master/intensity/2", {});
  EXPECT_EQ(b.real("/ondula/master/intensity"), 1.0);  // clamped
  route("/ondula/master/blackout", {std::int32_t{1}});
  EXPECT_TRUE(b.flag("/ondula/master/blackout"));
  route("/ondula/master/blackout", {std::int32_t{0}});
  EXPECT_FALSE(b.flag("/ondula/master/blackout"));
  EXPECT_EQ(route("/ondula/master/blackout", {}).back(), "[OSC IN] -> set_master_blackout(True)");
  EXPECT_TRUE(b.flag("/ondula/master/blackout"));  // no value toggles
  route("/ondula/effect/fade", {1.5f});
  EXPECT_EQ(b.real("/ondula/effect/fade"), 1.5);
  EXPECT_EQ(b.real("/ondula/blackout"), 0.0);  // the gate's level is another route
}

// What stop() still handles of the queue leaves the effect commands out: a flood of them, each of
// which may read the whole library, would hold up the close.
TEST_F(Routes, EffectCommandsLeftAtStopAreDroppedWithALine) {
  int runs = 0;
  b.set_effect_command_handler([&](const EffectCommand&) { ++runs; });
  server.start();
  server.stop();
  EXPECT_EQ(route("/ondula/effect/save", {"Look"s}).back(),
            "[OSC IN] WARN: closing; save_effect('Look') dropped");
  EXPECT_EQ(runs, 0);
  server.start();  // serving again, commands run again
  route("/ondula/effect/list", {});
  server.stop();
  EXPECT_EQ(runs, 1);
}

TEST_F(Routes, StartAndStop) {
  EXPECT_EQ(b.viz_now(), 0.0);
  EXPECT_EQ(
      route("/ondula/start/now", {1.0f}),
      (std::vector<std::string>{"[OSC IN] RECV  /ondula/start/now  (1.0,)", "[OSC IN] -> start LFO",
                                "[Backend] LFO started (programmer only)."}));
  ASSERT_NE(b.engine(), nullptr);
  clock->advance(2.0);
  EXPECT_EQ(b.viz_now(), 2.0);

  EXPECT_EQ(route("/ondula/stop", {}), (std::vector<std::string>{"[OSC IN] RECV  /ondula/stop  ()",
                                                                 "[OSC IN] -> stop LFO (pause)"}));
  clock->advance(5.0);
  EXPECT_EQ(b.viz_now(), 2.0);

  // The engine exists now: start only resumes the time base.
  EXPECT_EQ(
      route("/ondula/start", {}),
      (std::vector<std::string>{"[OSC IN] RECV  /ondula/start  ()", "[OSC IN] -> start LFO"}));
  clock->advance(1.0);
  EXPECT_EQ(b.viz_now(), 3.0);
  b.stop();
}

TEST_F(Routes, OutputTargetChangesOnlyToAUsableTarget) {
  auto target = [&] { return b.osc_out_ip() + ":" + std::to_string(b.osc_out_port()); };
  const std::vector<Case> cases = {
      {"/ondula/out/target",
       {"127.0.0.2"s, std::int32_t{9000}},
       "('127.0.0.2', 9000)",
       {"[OSC IN] -> set_osc_out_target('127.0.0.2', 9000)",
        "[Backend] OSC OUT target set to 127.0.0.2:9000"},
       [&](Routes&, Backend&) { EXPECT_EQ(target(), "127.0.0.2:9000"); }},
      {"/ONDULA/OUT/TARGET",
       {"localhost"s, 9001.0f},  // a whole float is a port too
       "('localhost', 9001.0)",
       {"[OSC IN] -> set_osc_out_target('localhost', 9001)",
        "[Backend] OSC OUT target set to localhost:9001"},
       nullptr},
      {"/ondula/out/target",
       {"127.0.0.3"s, std::int32_t{99999}},
       "('127.0.0.3', 99999)",
       {"[OSC IN] WARN: output target unchanged (localhost:9001): port 99999 is not 1 to 65535"},
       nullptr},
      {"/ondula/out/target",
       {"no-such-host.invalid"s, std::int32_t{9000}},
       "('no-such-host.invalid', 9000)",
       {"[OSC IN] WARN: output target unchanged (localhost:9001): host 'no-such-host.invalid' "
        "has no IPv4 address"},
       nullptr},
      {"/ondula/out/target",
       {"fe80::1"s, std::int32_t{9000}},
       "('fe80::1', 9000)",
       {"[OSC IN] WARN: output target unchanged (localhost:9001): host 'fe80::1' has no IPv4 "
        "address"},
       nullptr},
      {"/ondula/out/target",
       {"127.0.0.4"s, 90.5f},
       "('127.0.0.4', 90.5)",
       {"[OSC IN] WARN: output target unchanged (localhost:9001): port 90.5 is not 1 to 65535"},
       nullptr},
      {"/ondula/out/target",
       {"127.0.0.4"s},
       "('127.0.0.4',)",
       {"[OSC IN] WARN: output target unchanged (localhost:9001): expected a host (s) and a port "
        "(i)"},
       nullptr},
      // Addresses that reach no host or every host are no destination for a show.
      {"/ondula/out/target",
       {"255.255.255.255"s, std::int32_t{9000}},
       "('255.255.255.255', 9000)",
       {"[OSC IN] WARN: output target unchanged (localhost:9001): '255.255.255.255' is a broadcast "
        "address (--allow-broadcast sends there)"},
       nullptr},
      {"/ondula/out/target",
       {"239.1.1.1"s, std::int32_t{9000}},
       "('239.1.1.1', 9000)",
       {"[OSC IN] WARN: output target unchanged (localhost:9001): '239.1.1.1' is a multicast "
        "address (--allow-broadcast sends there)"},
       nullptr},
      {"/ondula/out/target",
       {"224.0.0.1"s, std::int32_t{9000}},
       "('224.0.0.1', 9000)",
       {"[OSC IN] WARN: output target unchanged (localhost:9001): '224.0.0.1' is a multicast "
        "address (--allow-broadcast sends there)"},
       nullptr},
      {"/ondula/out/target",
       {"0.0.0.0"s, std::int32_t{9000}},
       "('0.0.0.0', 9000)",
       {"[OSC IN] WARN: output target unchanged (localhost:9001): '0.0.0.0' is the unspecified "
        "address (--allow-broadcast sends there)"},
       nullptr},
      {"/ondula/out/target",
       {std::int32_t{5}, std::int32_t{9000}},
       "(5, 9000)",
       {"[OSC IN] WARN: output target unchanged (localhost:9001): expected a host (s) and a port "
        "(i)"},
       [&](Routes&, Backend&) { EXPECT_EQ(target(), "localhost:9001"); }},
      // Blanks around the host are no part of it.
      {"/ondula/out/target",
       {" 127.0.0.3 "s, std::int32_t{9002}},
       "(' 127.0.0.3 ', 9002)",
       {"[OSC IN] -> set_osc_out_target('127.0.0.3', 9002)",
        "[Backend] OSC OUT target set to 127.0.0.3:9002"},
       [&](Routes&, Backend&) { EXPECT_EQ(target(), "127.0.0.3:9002"); }},
  };
  run_cases(*this, b, cases, [&](const Case& c) { return route(c.address, c.args); });

  // With --allow-broadcast the operator has chosen such targets.
  b.set_allow_broadcast(true);
  route("/ondula/out/target", {"239.1.1.1"s, std::int32_t{9000}});
  EXPECT_EQ(target(), "239.1.1.1:9000");
  b.set_osc_out_target("127.0.0.1", 9000);
}

TEST_F(Routes, DestinationsAreAddedRemovedAndListed) {
  b.set_osc_out_target("127.0.0.1", 9000);
  auto listed = [&] { return b.read("/ondula/out/destinations").to_text(); };
  const std::vector<Case> cases = {
      {"/ondula/out/add",
       {"127.0.0.2"s, std::int32_t{9001}},
       "('127.0.0.2', 9001)",
       {"[OSC IN] -> add_out_destination('127.0.0.2:9001')",
        "[Backend] OSC OUT destinations: 127.0.0.1:9000, 127.0.0.2:9001"},
       nullptr},
      {"/ondula/out/add",
       {"127.0.0.3"s, std::int32_t{9002}, "Bundle"s},
       "('127.0.0.3', 9002, 'Bundle')",
       {"[OSC IN] -> add_out_destination('127.0.0.3:9002,bundle')",
        "[Backend] OSC OUT destinations: 127.0.0.1:9000, 127.0.0.2:9001, 127.0.0.3:9002,bundle"},
       nullptr},
      // There already: it takes the new form.
      {"/ondula/out/add",
       {"127.0.0.2"s, std::int32_t{9001}, "blob"s},
       "('127.0.0.2', 9001, 'blob')",
       {"[OSC IN] -> add_out_destination('127.0.0.2:9001,blob')",
        "[Backend] OSC OUT destinations: 127.0.0.1:9000, 127.0.0.2:9001,blob, "
        "127.0.0.3:9002,bundle"},
       nullptr},
      {"/ondula/out/list",
       {},
       "()",
       {"[OSC IN] -> out_destinations() = 127.0.0.1:9000, 127.0.0.2:9001,blob, "
        "127.0.0.3:9002,bundle"},
       nullptr},
      {"/ondula/out/add",
       {"127.0.0.4"s, std::int32_t{9003}, "zip"s},
       "('127.0.0.4', 9003, 'zip')",
       {"[OSC IN] WARN: destinations unchanged (127.0.0.1:9000, 127.0.0.2:9001,blob, "
        "127.0.0.3:9002,bundle): the form 'zip' is not follow, message, bundle or blob"},
       nullptr},
      {"/ondula/out/add",
       {"255.255.255.255"s, std::int32_t{9003}},
       "('255.255.255.255', 9003)",
       {"[OSC IN] WARN: destinations unchanged (127.0.0.1:9000, 127.0.0.2:9001,blob, "
        "127.0.0.3:9002,bundle): '255.255.255.255' is a broadcast address (--allow-broadcast "
        "sends there)"},
       nullptr},
      {"/ondula/out/add",
       {"127.0.0.4"s, std::int32_t{0}},
       "('127.0.0.4', 0)",
       {"[OSC IN] WARN: destinations unchanged (127.0.0.1:9000, 127.0.0.2:9001,blob, "
        "127.0.0.3:9002,bundle): port 0 is not 1 to 65535"},
       nullptr},
      {"/ondula/out/remove",
       {"127.0.0.1"s, std::int32_t{9000}},
       "('127.0.0.1', 9000)",
       {"[OSC IN] -> remove_out_destination('127.0.0.1', 9000)",
        "[Backend] OSC OUT destinations: 127.0.0.2:9001,blob, 127.0.0.3:9002,bundle"},
       [&](Routes&, Backend&) {
         EXPECT_EQ(b.read("/ondula/out/target"), Value("127.0.0.2:9001"));
       }},
      {"/ondula/out/remove",
       {"127.0.0.9"s, std::int32_t{9000}},
       "('127.0.0.9', 9000)",
       {"[OSC IN] -> remove_out_destination('127.0.0.9', 9000)",
        "[OSC IN] WARN: no destination 127.0.0.9:9000 to remove"},
       nullptr},
      {"/ondula/out/remove",
       {"127.0.0.3"s},
       "('127.0.0.3',)",
       {"[OSC IN] WARN: destinations unchanged (127.0.0.2:9001,blob, 127.0.0.3:9002,bundle): "
        "expected a host (s) and a port (i)"},
       nullptr},
      {"/ondula/out/remove",
       {"127.0.0.3"s, std::int32_t{9002}},
       "('127.0.0.3', 9002)",
       {"[OSC IN] -> remove_out_destination('127.0.0.3', 9002)",
        "[Backend] OSC OUT destinations: 127.0.0.2:9001,blob"},
       nullptr},
      // The last one stays.
      {"/ondula/out/remove",
       {"127.0.0.2"s, std::int32_t{9001}},
       "('127.0.0.2', 9001)",
       {"[OSC IN] -> remove_out_destination('127.0.0.2', 9001)",
        "[OSC IN] WARN: destinations unchanged: it is the only destination (/ondula/out/target "
        "replaces it, /ondula/out/add adds one)"},
       [&](Routes&, Backend&) { EXPECT_EQ(listed(), "127.0.0.2:9001,blob"); }},
  };
  run_cases(*this, b, cases, [&](const Case& c) { return route(c.address, c.args); });

  // Eight at most.
  for (int k = 1; k < 8; ++k)
    route("/ondula/out/add", {"127.0.0.5"s, std::int32_t{9100 + k}});
  EXPECT_EQ(b.out_destinations().size(), 8u);
  const auto lines = route("/ondula/out/add", {"127.0.0.6"s, std::int32_t{9200}});
  EXPECT_EQ(lines.back(),
            "[OSC IN] WARN: destinations unchanged: the output has 8 destinations already, the "
            "most it takes");
  b.set_osc_out_target("127.0.0.1", 9000);
}

TEST_F(Routes, DatagramsAreAppliedWholeOrNotAtAll) {
  using namespace std::string_view_literals;
  const auto bytes = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  const std::string_view speed(
      "\0\0\0\x18"           // element size 24
      "/ondula/speed\0\0\0"  // address
      ",f\0\0"               // one float
      "\x40\x20\0\0"sv);     // 2.5
  const std::string_view attr(
      "\0\0\0\x1c"                  // element size 28
      "/ondula/attr/PAN/amp/9\0\0"  // address
      ",\0\0\0"sv);                 // no arguments
  const std::string head("#bundle\0\0\0\0\0\0\0\0\1"sv);

  std::vector<std::string> lines;
  {
    ConsoleTap tap([&](std::string_view line) { lines.emplace_back(line); });
    server.handle_datagram(bytes(head + std::string(speed) + std::string(attr).substr(0, 20)),
                           "10.0.0.7", 9000);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[OSC IN] WARN: malformed packet from 10.0.0.7:9000: bundle element size 28 "
                       "is invalid (16 bytes left)"}));
  EXPECT_EQ(b.real("/ondula/speed"), 1.0);

  lines.clear();
  {
    ConsoleTap tap([&](std::string_view line) { lines.emplace_back(line); });
    server.handle_datagram(bytes(head + std::string(speed) + std::string(attr)), "10.0.0.7", 9000);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"[OSC IN] RECV  /ondula/speed  (2.5,)",
                                             "[OSC IN] -> set_speed(2.5)",
                                             "[OSC IN] RECV  /ondula/attr/PAN/amp/9  ()",
                                             "[OSC IN] -> set_param_for_attr('PAN', 'amp', 9.0)"}));
  EXPECT_EQ(b.real("/ondula/speed"), 2.5);
  EXPECT_EQ(param("PAN", "amp"), Value(9.0));
}

TEST_F(Routes, NonFiniteAndAbsurdValuesAreRefusedAndTheStoredValueStays) {
  b.set_speed(2.0);
  b.set_amp(100.0);
  b.set_param_for_attr("PAN", "speed", 0.5);
  const std::vector<Case> cases = {
      {"/ondula/speed",
       {"nan"s},
       "('nan',)",
       {"[OSC IN] WARN: refused speed=nan: not a finite number"}},
      {"/ondula/speed",
       {osc::Infinitum{}},
       "(inf,)",
       {"[OSC IN] WARN: refused speed=inf: not a finite number"}},
      {"/ondula/amp",
       {-1e308},
       "(-1e+308,)",
       {"[OSC IN] WARN: refused amp=-1e+308: outside -2550.0..2550.0"}},
      {"/ondula/phase/offset",
       {1e9f},
       "(1000000000.0,)",
       {"[OSC IN] WARN: refused phase_offset_deg=1000000000.0: outside -10000000.0..10000000.0"}},
      {"/ondula/attr/PAN/speed",
       {"-inf"s},
       "('-inf',)",
       {"[OSC IN] WARN: refused speed=-inf for 'PAN': not a finite number"}},
      {"/ondula/attr/DIMMER#2/amp/99999",
       {},
       "()",
       {"[OSC IN] WARN: refused amp=99999.0 for 'DIMMER#2': outside -2550.0..2550.0"}},
      // Within the bounds a value an operator might mean is taken.
      {"/ondula/amp", {300.0f}, "(300.0,)", {"[OSC IN] -> set_amp(300.0)"}},
  };
  run_cases(*this, b, cases, [&](const Case& c) { return route(c.address, c.args); });
  EXPECT_EQ(b.real("/ondula/speed"), 2.0);
  EXPECT_EQ(param("PAN", "speed"), Value(0.5));
  EXPECT_EQ(param("DIMMER", "amp", 2), param("DIMMER", "amp"));
  EXPECT_EQ(b.real("/ondula/amp"), 300.0);
}

TEST_F(Routes, WritesPastTheStoreLimitsAreCountedNotStored) {
  b.set_store_limits({.max_groups = 5, .max_overrides = 2});
  // DIMMER, RED and PAN exist; two more groups fit, then only what exists is written.
  for (const char* group : {"NEW1", "NEW2", "NEW3", "DIMMER", "NEW1"})
    route(fmt::format("/ondula/attr/{}/speed/2", group), {});
  EXPECT_EQ(server.refused_writes(), 1u);
  EXPECT_EQ(param("NEW2", "speed"), Value(2.0));
  EXPECT_EQ(b.get_attr_params("DIMMER").find("speed")->to_real(), 2.0);

  // Overrides: the targets of the map are always written; two others fit.
  for (const char* target : {"DIMMER#3", "GHOST#1", "GHOST#2", "GHOST#3", "DIMMER#1", "GHOST#1"})
    route(fmt::format("/ondula/attr/{}/amp/7", target), {});
  EXPECT_EQ(server.refused_writes(), 3u);
  EXPECT_EQ(param("DIMMER", "amp", 3), Value(7.0));
  EXPECT_EQ(param("DIMMER", "amp", 1), Value(7.0));
}

}  // namespace
}  // namespace ondula

namespace ondula {
namespace {

// A rig from remote control: one text or five fields; what cannot be built changes nothing.
TEST_F(Routes, RigRoutesBuildReplaceAndRefuse) {
  route("/ondula/rig/add", {"dimmer=ola:1:1x12"s});
  EXPECT_EQ(osc_target_count(*find_group(b.get_attributes(), "DIMMER")), 12u);
  route("/ondula/rig/add", {"PAN"s, "qlc"s, std::int32_t{1}, std::int32_t{5}, std::int32_t{2}});
  EXPECT_EQ(find_group(b.get_attributes(), "PAN")->targets[1].path, "/0/dmx/6");
  for (const Args& bad : {Args{"DIMMER=nope:1:1x4"s}, Args{"PAN"s, "qlc"s, 1e20f, 1.0f, 1.0f},
                          Args{"PAN"s, "qlc"s, 1.5f, 1.0f, 1.0f}, Args{}}) {
    const auto lines = route("/ondula/rig/add", bad);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("[OSC IN] WARN: rig unchanged: ", 0), 0u) << lines[1];
  }
  EXPECT_EQ(osc_target_count(*find_group(b.get_attributes(), "DIMMER")), 12u);
  route("/ondula/rig/remove", {"pan"s});
  EXPECT_EQ(find_group(b.get_attributes(), "PAN"), nullptr);
  route("/ondula/rig/clear", {});
  EXPECT_TRUE(b.get_attributes().empty());
}

}  // namespace
}  // namespace ondula
