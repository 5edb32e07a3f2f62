// The global generator setters, start and stop, and the engine's frame hand-over.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

#include "base/console.h"
#include "core/backend.h"

namespace ondula {
namespace {

constexpr double kPi = std::numbers::pi;

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

std::vector<TargetRecord> osc_targets(int n) {
  std::vector<TargetRecord> out;
  for (int i = 1; i <= n; ++i)
    out.push_back(osc("/device/" + std::to_string(i) + "/INTENSITY/DIMMER"));
  return out;
}

struct GeneratorFixture : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::vector<std::string> lines;
  ConsoleTap tap{[this](std::string_view l) { lines.emplace_back(l); }};
  Backend b{clock};
};

TEST_F(GeneratorFixture, SettersCoerceAndClamp) {
  struct Case {
    std::function<void(Backend&)> set;
    std::function<Value(const Backend&)> get;
    Value expected;
  };
  const Case cases[] = {
      {[](Backend& b) { b.set_wave("LINEAR"); }, [](auto& b) { return b.text("/ondula/wave"); },
       "linear"},
      {[](Backend& b) { b.set_wave("sine"); }, [](auto& b) { return b.text("/ondula/wave"); },
       "curved"},
      {[](Backend& b) { b.set_wave(""); }, [](auto& b) { return b.text("/ondula/wave"); },
       "curved"},
      {[](Backend& b) { b.set_wave(Value()); }, [](auto& b) { return b.text("/ondula/wave"); },
       "curved"},
      {[](Backend& b) { b.set_speed("2.5"); }, [](auto& b) { return b.real("/ondula/speed"); },
       2.5},
      {[](Backend& b) { b.set_speed(-3); }, [](auto& b) { return b.real("/ondula/speed"); }, -3.0},
      {[](Backend& b) { b.set_amp(300); }, [](auto& b) { return b.real("/ondula/amp"); }, 300.0},
      {[](Backend& b) { b.set_offset(true); }, [](auto& b) { return b.real("/ondula/offset"); },
       1.0},
      {[](Backend& b) { b.set_env_rise(2); }, [](auto& b) { return b.real("/ondula/env/rise"); },
       1.0},
      {[](Backend& b) { b.set_env_rise(-1); }, [](auto& b) { return b.real("/ondula/env/rise"); },
       0.0},
      {[](Backend& b) { b.set_env_high(0.3); }, [](auto& b) { return b.real("/ondula/env/high"); },
       0.3},
      {[](Backend& b) { b.set_env_fall(5); }, [](auto& b) { return b.real("/ondula/env/fall"); },
       1.0},
      {[](Backend& b) { b.set_env_low(-0.5); }, [](auto& b) { return b.real("/ondula/env/low"); },
       0.0},
      {[](Backend& b) { b.set_blackout(0.5); }, [](auto& b) { return b.real("/ondula/blackout"); },
       0.5},
      {[](Backend& b) { b.set_blackout(3); }, [](auto& b) { return b.real("/ondula/blackout"); },
       1.0},
      {[](Backend& b) { b.set_gate_blackout("false"); },
       [](auto& b) { return b.flag("/ondula/gate"); }, true},
      {[](Backend& b) { b.set_noiser_enabled(0); },
       [](auto& b) { return b.flag("/ondula/noiser/enabled"); }, false},
      {[](Backend& b) { b.set_noiser_depth(1.5); },
       [](auto& b) { return b.real("/ondula/noiser/depth"); }, 1.0},
      {[](Backend& b) { b.set_noiser_rate(0); },
       [](auto& b) { return b.real("/ondula/noiser/rate"); }, 0.01},
      {[](Backend& b) { b.set_phase_spread(-2); },
       [](auto& b) { return b.real("/ondula/phase/spread"); }, 0.0},
      {[](Backend& b) { b.set_phase_offset_deg(720); },
       [](auto& b) { return b.real("/ondula/phase/offset"); }, 720.0},
      {[](Backend& b) { b.set_group_size(0); }, [](auto& b) { return b.group_size(); }, 1},
      {[](Backend& b) { b.set_group_size(3.9); }, [](auto& b) { return b.group_size(); }, 3},
      {[](Backend& b) { b.set_async(""); }, [](auto& b) { return b.async_mode(); }, false},
      {[](Backend& b) { b.set_group_mode("Odd "); }, [](auto& b) { return b.group_mode(); },
       "Odd "},
  };
  int i = 0;
  for (const auto& c : cases) {
    Backend fresh(clock);
    c.set(fresh);
    EXPECT_EQ(c.get(fresh), c.expected) << "case " << i++;
  }
}

TEST_F(GeneratorFixture, ANonNumberRaisesAndStoresNothing) {
  EXPECT_THROW(b.set_speed("fast"), NotANumber);
  EXPECT_THROW(b.set_env_rise(Value()), NotANumber);
  EXPECT_THROW(b.set_group_size("many"), NotANumber);
  EXPECT_DOUBLE_EQ(b.real("/ondula/speed"), 1.0);
  EXPECT_DOUBLE_EQ(b.real("/ondula/env/rise"), 1.0);
  EXPECT_EQ(b.group_size(), 1);
}

TEST_F(GeneratorFixture, GlobalsSeedOnlySetsCreatedLater) {
  b.set_attributes({{"OLD", {{osc("/a")}}}});
  b.set_speed(3);
  b.set_blackout(0.2);
  EXPECT_DOUBLE_EQ(b.get_attr_params("OLD").real_or("speed", 0), 1.0);
  b.set_attributes({{"OLD", {{osc("/a")}}}, {"NEW", {{osc("/b")}}}});
  EXPECT_DOUBLE_EQ(b.get_attr_params("NEW").real_or("speed", 0), 3.0);
  EXPECT_DOUBLE_EQ(b.get_attr_params("NEW").real_or("blackout", 0), 51.0 / 255.0);
}

TEST_F(GeneratorFixture, StartBuildsTheEngineFromTheGlobals) {
  b.set_speed(2);  // before start: stored only
  EXPECT_EQ(b.engine(), nullptr);
  b.set_attributes({{"A", {{osc("/a/1")}}}, {"DIMMER", osc_targets(4)}});
  b.set_phase_spread(0.5);
  b.set_phase_offset_deg(90);
  b.set_async(false);  // the engine staggers anyway
  b.start();
  auto e = b.engine();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->running());
  EXPECT_DOUBLE_EQ(e->samplerate_hz(), 20.0);
  EXPECT_DOUBLE_EQ(e->speed(), 2.0);
  EXPECT_DOUBLE_EQ(e->amp(), 127.5);
  EXPECT_DOUBLE_EQ(e->offset(), 127.5);
  EXPECT_EQ(e->targets(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(e->num_channels(), 4);
  EXPECT_EQ(e->group_size(), 4);
  EXPECT_TRUE(e->async_mode());
  EXPECT_FALSE(b.async_mode());
  EXPECT_DOUBLE_EQ(e->phase_spread(), 0.5);
  EXPECT_DOUBLE_EQ(e->phase_offset_rad(), kPi / 2);

  // Channels 1..4 at phases offset + spread * 2 pi k / 4, from the global wave.
  e->stop();
  const auto frame = e->compute_frame();
  const WaveFn w = b.engine_wave_fn();
  const double t = e->last_frame_time();
  for (int k = 0; k < 4; ++k) {
    const int expected = w(t, 2.0, 127.5, 127.5, kPi / 2 + 0.5 * 2 * kPi * k / 4);
    EXPECT_EQ((*frame.levels)[k], std::clamp(expected, 0, 255)) << k;
  }
  EXPECT_EQ(lines.front(), "[Backend] LFO started (programmer only).");
}

TEST_F(GeneratorFixture, SettersUpdateARunningEngine) {
  b.start();
  auto e = b.engine();
  e->stop();  // the fields are what matter here
  b.set_speed(4);
  b.set_amp(10);
  b.set_offset(20);
  b.set_phase_spread(0.25);
  b.set_phase_offset_deg(180);
  b.set_group_mode("pairs");
  b.set_group_size(3);
  b.set_async(false);
  EXPECT_DOUBLE_EQ(e->speed(), 4.0);
  EXPECT_DOUBLE_EQ(e->amp(), 10.0);
  EXPECT_DOUBLE_EQ(e->offset(), 20.0);
  EXPECT_DOUBLE_EQ(e->phase_spread(), 0.25);
  EXPECT_DOUBLE_EQ(e->phase_offset_rad(), kPi);
  EXPECT_EQ(e->group_mode(), "pairs");
  EXPECT_EQ(e->group_size(), 3);
  EXPECT_FALSE(e->async_mode());

  // Wave rebuilds: the engine's wave follows the globals.
  auto sample = [](const WaveFn& w) {
    std::vector<int> out;
    for (double p = 0; p < 1; p += 0.05)
      out.push_back(w(p, 1.0, 127.5, 127.5, 0.0));
    return out;
  };
  b.set_wave("linear");
  b.set_env_high(0.5);
  b.set_gate_blackout(true);
  b.set_blackout(0.2);
  EXPECT_EQ(sample(e->wave_fn()), sample(b.engine_wave_fn()));
  EXPECT_EQ(sample(e->wave_fn()),
            sample(make_segmented("linear", 1, 0.5, 1, 0,
                                  {.gate_blackout = true, .blackout_dmx = 51.0})));

  // Noise depth and rate reach the engine only while the noise is on.
  const auto marker =
      WaveFn::from_callable([](double, double, double, double, double) { return 42; });
  e->set_params({.wave_fn = marker});
  b.set_noiser_depth(0.5);
  b.set_noiser_rate(3);
  EXPECT_EQ(e->wave_fn()(0.3, 1, 1, 1, 0), 42);
  b.set_noiser_enabled(true);
  EXPECT_EQ(sample(e->wave_fn()), sample(b.engine_wave_fn()));
  e->set_params({.wave_fn = marker});
  b.set_noiser_rate(5);
  EXPECT_EQ(sample(e->wave_fn()), sample(b.engine_wave_fn()));
}

TEST_F(GeneratorFixture, LaneChangesReachTheEngine) {
  b.start();
  auto e = b.engine();
  b.set_async(false);
  e->set_params({.async_mode = false});
  b.set_attributes({{"A", osc_targets(3)}});
  EXPECT_EQ(e->targets(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(e->num_channels(), 3);
  EXPECT_EQ(e->group_size(), 3);
  EXPECT_TRUE(e->async_mode());
  EXPECT_FALSE(b.async_mode());
  b.clear_attribute("A");
  EXPECT_EQ(e->targets(), (std::vector<int>{1}));
  b.stop();
}

TEST_F(GeneratorFixture, StartAndStopDriveTheTimeBase) {
  b.stop();  // prints even without an engine
  EXPECT_EQ(lines, (std::vector<std::string>{"[Backend] LFO stopped."}));
  b.start();
  clock->advance(2.0);
  EXPECT_DOUBLE_EQ(b.viz_now(), 2.0);
  b.stop();
  clock->advance(5.0);
  EXPECT_DOUBLE_EQ(b.viz_now(), 2.0);
  EXPECT_FALSE(b.engine()->running());
  auto first = b.engine();
  b.start();  // the same engine, running again
  EXPECT_EQ(b.engine(), first);
  EXPECT_TRUE(first->running());
  clock->advance(1.0);
  EXPECT_DOUBLE_EQ(b.viz_now(), 3.0);
  b.stop();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[Backend] LFO stopped.", "[Backend] LFO started (programmer only).",
                       "[Backend] LFO stopped.", "[Backend] LFO started (programmer only).",
                       "[Backend] LFO stopped."}));
}

TEST_F(GeneratorFixture, ProgrammerValuesFromTheLastFrame) {
  b.set_attributes({{"A", osc_targets(3)}});
  EXPECT_EQ(b.get_programmer_values01(), (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(b.last_frame(), std::vector<std::uint8_t>(512, 0));
  auto frame = std::make_shared<LFOFrame>();
  frame->fill(0);
  (*frame)[0] = 255;
  (*frame)[1] = 51;
  (*frame)[3] = 9;  // not a lane
  b.on_value_update(frame, 77.5);
  EXPECT_EQ(b.get_programmer_values01(), (std::vector<double>{1.0, 0.2, 0.0}));
  EXPECT_DOUBLE_EQ(b.current_value(), 77.5);
  EXPECT_EQ(b.last_frame()[3], 9);
  EXPECT_EQ(b.last_frame().size(), 512u);
}

TEST_F(GeneratorFixture, TheRunningEngineHandsItsFramesToBackend) {
  Backend live;  // real clock: the loop really runs
  live.set_attributes({{"A", osc_targets(2)}});
  live.set_amp(0);
  live.set_offset(51);  // a constant level of 51 on every lane
  live.start();
  for (int i = 0; i < 300 && live.current_value() == 0.0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  live.stop();
  EXPECT_DOUBLE_EQ(live.current_value(), 51.0);
  EXPECT_EQ(live.get_programmer_values01(), (std::vector<double>{0.2, 0.2}));
  EXPECT_GT(live.engine()->last_frame_time(), 0.0);
}

}  // namespace
}  // namespace ondula
