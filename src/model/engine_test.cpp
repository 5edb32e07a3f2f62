/*
 * Exercises LFOEngine through a fixture that builds each engine at 20 Hz with speed 1, amplitude
 * and offset 127.5, async grouping on and a shared ManualClock, so frame time moves only when a
 * test advances it. Most tests call compute_frame or produce_frame on the test thread and check
 * the returned levels, the mean, last_frame_time and last_group_levels. Waves that turn their
 * phase argument into a level make each channel's phase readable from the frame. The threaded
 * tests start the real loop, poll a callback counter with bounded sleeps, and check that stop ends
 * delivery, that a restart after a timed-out stop leaves one producer, and that a throwing wave
 * halts the loop until stop and start.
 */
#include "model/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <numbers>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/console.h"

namespace ondula {
namespace {

constexpr double kPi = std::numbers::pi;

// A wave whose level encodes the phase it was called with, so a frame shows each channel's phase.
int phase_level(double phase) {
  // Worked values: phase pi/2 (1.5708) gives 63, pi gives 126 and 3pi/2 gives 188, all inside
  // 0..255 for phases below about 6.37, so the engine's clamp never hides the phase.
  return static_cast<int>(std::lround(phase * 40.0));
}
WaveFn phase_wave() {
  // Only the last argument, the phase, is used; time, speed, amplitude and offset are ignored, so
  // equal phases always give equal levels.
  return WaveFn::from_callable(
      [](double, double, double, double, double ph) { return phase_level(ph); });
}
WaveFn constant_wave(int level) {
  return WaveFn::from_callable([level](double, double, double, double, double) { return level; });
}

struct EngineFixture : ::testing::Test {
  // Each engine takes its start reading from this clock at construction, so its frame time is what
  // the clock has advanced since the engine was made.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

  std::unique_ptr<LFOEngine> make(WaveFn w, std::int64_t start, std::int64_t count,
                                  LFOEngineOptions o = {}) {
    // Replaces any clock the caller set, so every engine in these tests runs on the fixture's
    // clock.
    o.clock = clock;
    // 20 Hz makes dt 0.05 s; async mode on means group_size decides how many phase groups the
    // channels are spread over.
    return std::make_unique<LFOEngine>(20.0, w, 1.0, 127.5, 127.5, start, count, true,
                                       std::move(o));
  }
};

TEST_F(EngineFixture, ConstructorDefaults) {
  // The constructor raises group_size 0 to 1 and turns the empty target list into no list at all.
  auto e = make(WaveFn(), 1, 4, {.targets = std::vector<int>{}, .group_size = 0});
  EXPECT_DOUBLE_EQ(e->dt(), 0.05);
  EXPECT_EQ(e->targets(), std::nullopt);  // an empty list means the contiguous range
  EXPECT_EQ(e->group_size(), 1);
  EXPECT_EQ(e->group_mode(), "all");
  EXPECT_DOUBLE_EQ(e->phase_spread(), 1.0);
  EXPECT_DOUBLE_EQ(e->phase_offset_rad(), 0.0);
  EXPECT_FALSE(e->running());
  EXPECT_DOUBLE_EQ(e->last_frame_time(), 0.0);
  // Nothing has been computed yet, so the group levels start as an empty vector, not a vector of
  // zeros.
  EXPECT_TRUE(e->last_group_levels().empty());
}

TEST_F(EngineFixture, PhasesAreStaggeredByGroup) {
  struct Case {
    bool async;
    std::int64_t group_size;
    double spread, offset_rad;
    std::vector<double> phases;  // channels 1..4
  };
  // Trace of the second case: channel 2 is in group 1 of 4, its base is 2pi*1/4 = pi/2, and spread
  // 0.5 plus offset 0.25 give 0.25 + pi/4. With async off, groups collapse to 1 and group_size 4
  // has no effect.
  const Case cases[] = {
      {true, 4, 1.0, 0.0, {0, kPi / 2, kPi, 3 * kPi / 2}},
      {true, 4, 0.5, 0.25, {0.25, 0.25 + kPi / 4, 0.25 + kPi / 2, 0.25 + 3 * kPi / 4}},
      {true, 2, 1.0, 0.0, {0, kPi, 0, kPi}},
      {true, 1, 1.0, 0.5, {0.5, 0.5, 0.5, 0.5}},
      {false, 4, 1.0, 0.5, {0.5, 0.5, 0.5, 0.5}},  // no staggering: the offset alone
  };
  // One engine retuned between frames: each frame follows the settings of its moment.
  auto e = make(phase_wave(), 1, 4);
  for (const auto& c : cases) {
    // Fields left out of the params keep their values, so each case sets all four that shape the
    // phases.
    e->set_params({.async_mode = c.async,
                   .group_size = c.group_size,
                   .phase_spread = c.spread,
                   .phase_offset_rad = c.offset_rad});
    const auto f = e->compute_frame();
    for (int ch = 1; ch <= 4; ++ch) {
      EXPECT_EQ((*f.levels)[ch - 1], phase_level(c.phases[ch - 1])) << "channel " << ch;
    }
    // Channel 5 lies outside the range 1..4 and keeps the zero the frame starts with.
    EXPECT_EQ((*f.levels)[4], 0);
  }
}

// A frame evaluates the wave once per distinct group phase; each channel must still get the wave
// at its own group's phase, whatever the grouping, spread and channel list.
TEST_F(EngineFixture, EveryChannelGetsTheWaveAtItsGroupsPhase) {
  // The test only needs w to give the same level for the same arguments, since it compares the
  // engine with its own calls of w.
  const WaveFn w = wrap_with_noise(make_segmented("curved", 1, 0.2, 1, 0.5), 0.3, 6.0);
  struct Case {
    std::int64_t group_size;
    double spread, offset_rad;
    std::optional<std::vector<int>> targets;
  };
  std::vector<int> many;
  // All 512 channels in reverse order, so a channel's group follows its position in the list, not
  // its number.
  for (int c = 512; c >= 1; --c)
    many.push_back(c);
  // Cases cover more groups than channels (600 over 512), spread 0 where every group shares one
  // phase, a list with an invalid channel 700 and a duplicated 5, and no list, which uses the
  // range 100..139.
  const Case cases[] = {
      {512, 1.0, 0.0, many},
      {7, 0.37, 1.0, many},
      {3, 0.0, 0.5, many},
      {600, 1.0, 0.2, many},
      {2, 1.0, 0.0, std::vector<int>{5, 5, 9, 700, 1}},
      {4, 0.8, 0.0, std::nullopt},
  };
  // Made before the engines, this advance does not show in their frame time; the expected levels
  // use last_frame_time instead.
  clock->advance(12.345);
  for (const auto& c : cases) {
    auto e = make(w, 100, 40,
                  {.targets = c.targets,
                   .group_size = c.group_size,
                   .phase_spread = c.spread,
                   .phase_offset_rad = c.offset_rad});
    const auto f = e->compute_frame();
    std::vector<int> channels;
    for (int ch = 100; ch < 140; ++ch)
      channels.push_back(ch);
    if (c.targets) channels = *c.targets;
    LFOFrame expected{};
    double sum = 0.0;
    std::size_t i = 0;
    for (int ch : channels) {
      // Invalid channels are skipped without taking a position, as in the engine, so {5, 5, 9,
      // 700, 1} gives groups 0, 1, 0, 1.
      if (ch < 1 || ch > kLfoChannels) continue;
      const std::int64_t g = static_cast<std::int64_t>(i++) % c.group_size;
      const double base = c.group_size > 1 ? 2 * kPi * g / c.group_size : 0.0;
      // The same wave at the engine's recorded frame time and the group's phase, with the
      // fixture's speed, amplitude and offset.
      const int v = w(e->last_frame_time(), 1.0, 127.5, 127.5, c.offset_rad + c.spread * base);
      expected[ch - 1] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      sum += expected[ch - 1];
    }
    EXPECT_EQ(*f.levels, expected) << c.group_size << " " << c.spread;
    // The mean divides by every valid position, so a channel listed twice counts twice even though
    // only its last write stays in the frame.
    EXPECT_DOUBLE_EQ(f.mean, sum / static_cast<double>(i));
  }
}

TEST_F(EngineFixture, ChannelListsFromTargetsOrRange) {
  // Targets: 0 and 600 are ignored, channel 3 is computed twice (positions 0 and 1 -> groups 0, 1).
  int calls = 0;
  auto counting = WaveFn::from_callable([&](double, double, double, double, double ph) {
    ++calls;
    return phase_level(ph);
  });
  // Valid positions are channel 3 twice, in groups 0 and 1 of 2, with phases 0 and pi; two
  // distinct phases mean exactly two wave calls.
  auto e = make(counting, 1, 1, {.targets = std::vector<int>{0, 3, 600, 3}, .group_size = 2});
  auto f = e->compute_frame();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ((*f.levels)[2], phase_level(kPi));  // the second computation wins
  // The mean sums both computed bytes, 0 and 126, over two positions, giving 63, while the frame
  // holds only 126 for channel 3.
  EXPECT_DOUBLE_EQ(f.mean, (0.0 + phase_level(kPi)) / 2.0);

  // No targets: start 510, count 10 gives 510..512.
  e = make(constant_wave(200), 510, 10);
  f = e->compute_frame();
  for (int ch = 1; ch <= 512; ++ch) {
    EXPECT_EQ((*f.levels)[ch - 1], ch >= 510 ? 200 : 0) << ch;
  }
  EXPECT_DOUBLE_EQ(f.mean, 200.0);

  // A start below 1 counts from channel 1.
  e = make(constant_wave(9), -5, 2);
  f = e->compute_frame();
  EXPECT_EQ((*f.levels)[0], 9);
  EXPECT_EQ((*f.levels)[1], 9);
  EXPECT_EQ((*f.levels)[2], 0);

  // set_targets with an empty list goes back to the range.
  e->set_targets(std::vector<int>{});
  EXPECT_EQ(e->targets(), std::nullopt);
}

// With three groups and spread 1 the phases are 0, 2.09 and 4.19, so the wave picks -5, 300 and
// 100.
TEST_F(EngineFixture, LevelsClampMeanAndGroupLevels) {
  // Channel k's level by phase group: group 0 gets -5 (-> 0), group 1 gets 300 (-> 255),
  // group 2 gets 100. Four channels over three groups: groups 0, 1, 2, 0.
  auto w = WaveFn::from_callable([](double, double, double, double, double ph) {
    if (ph < 1.0) return -5;
    return ph < 3.0 ? 300 : 100;
  });
  auto e = make(w, 1, 4, {.group_size = 3});
  const auto f = e->compute_frame();
  EXPECT_EQ((*f.levels)[0], 0);
  EXPECT_EQ((*f.levels)[1], 255);
  EXPECT_EQ((*f.levels)[2], 100);
  EXPECT_EQ((*f.levels)[3], 0);
  // Bytes after clamping are 0, 255, 100, 0, so the mean is 355 / 4 = 88.75.
  EXPECT_DOUBLE_EQ(f.mean, 355.0 / 4.0);
  EXPECT_EQ(e->last_group_levels(), (std::vector<double>{0.0, 255.0, 100.0}));

  // More phase groups than channels: the empty groups read 0.0.
  e->set_params({.group_size = 6});
  e->compute_frame();
  EXPECT_EQ(e->last_group_levels().size(), 6u);
  EXPECT_DOUBLE_EQ(e->last_group_levels()[5], 0.0);
}

TEST_F(EngineFixture, FrameTimeFollowsTheInjectedClock) {
  auto e = make(WaveFn(), 1, 1);
  std::vector<double> seen_t;
  // The default wave from construction is swapped for one that records the time it is called with.
  e->set_params({.wave_fn = WaveFn::from_callable([&](double t, double, double, double, double) {
                   seen_t.push_back(t);
                   return 0;
                 })});
  clock->advance(2.5);
  e->compute_frame();
  EXPECT_DOUBLE_EQ(e->last_frame_time(), 2.5);
  // One group means one phase, so the wave is called once per frame.
  EXPECT_EQ(seen_t, (std::vector<double>{2.5}));
}

class RecordingTransport : public FrameTransport {
 public:
  // The count and channel 1's byte are recorded before the throw, so a failing send still shows as
  // delivered.
  void send(const LFOFrame& frame) override {
    ++sends;
    last = frame[0];
    if (fail) throw std::runtime_error("boom");
  }
  int sends = 0;
  int last = -1;
  bool fail = false;
};

TEST_F(EngineFixture, EmptyChannelListCallsBackWithZerosAndSendsNothing) {
  int calls = 0;
  double mean = -1;
  std::shared_ptr<const LFOFrame> got;
  // A count of 0 leaves no channels: the callback still gets an all-zero frame with mean 0, the
  // transport is skipped and the group levels are stored empty.
  auto e = make(constant_wave(200), 1, 0, {.callback = [&](auto frame, double m) {
                  ++calls;
                  got = frame;
                  mean = m;
                }});
  auto transport = std::make_shared<RecordingTransport>();
  e->set_transport(transport);
  e->produce_frame();
  EXPECT_EQ(calls, 1);
  EXPECT_DOUBLE_EQ(mean, 0.0);
  EXPECT_EQ(*got, LFOFrame{});
  EXPECT_EQ(transport->sends, 0);
  EXPECT_TRUE(e->last_group_levels().empty());
}

TEST_F(EngineFixture, TransportAndCallbackFailuresAreContained) {
  std::vector<std::string> lines;
  ConsoleTap tap([&](std::string_view l) { lines.emplace_back(l); });
  int calls = 0;
  auto e = make(constant_wave(7), 1, 1, {.callback = [&](auto, double) {
                  ++calls;
                  throw std::runtime_error("ignored");
                }});
  auto transport = std::make_shared<RecordingTransport>();
  transport->fail = true;
  e->set_transport(transport);
  e->produce_frame();
  e->produce_frame();
  EXPECT_EQ(transport->sends, 2);
  EXPECT_EQ(transport->last, 7);
  EXPECT_EQ(calls, 2);
  // Only transport failures are printed; the callback's exception is swallowed without a line.
  EXPECT_EQ(lines, (std::vector<std::string>{"[LFOEngine] transport error: boom",
                                             "[LFOEngine] transport error: boom"}));
  // Clearing both with null stops every delivery on the next frame.
  e->set_transport(nullptr);
  e->set_callback(nullptr);
  e->produce_frame();
  EXPECT_EQ(transport->sends, 2);
  EXPECT_EQ(calls, 2);
}

TEST_F(EngineFixture, SetParamsPrecedenceAndCoercions) {
  auto e = make(WaveFn(), 1, 1);
  e->set_params({.speed = 4.0});
  EXPECT_DOUBLE_EQ(e->speed(), 4.0);
  // Degrees win when both are given: 90 degrees become pi/2 and the 1.0 radians are ignored.
  e->set_params({.phase_offset_rad = 1.0, .phase_offset_deg = 90.0});
  EXPECT_DOUBLE_EQ(e->phase_offset_rad(), kPi / 2);
  e->set_params({.phase_offset_rad = 1.0});
  EXPECT_DOUBLE_EQ(e->phase_offset_rad(), 1.0);
  // Any group_size below 1 is stored as 1.
  e->set_params({.group_size = -3});
  EXPECT_EQ(e->group_size(), 1);
  e->set_params({.amp = 10.0,
                 .offset = 20.0,
                 .start_channel = 5,
                 .num_channels = 6,
                 .async_mode = false,
                 .group_mode = "odd",
                 .phase_spread = 0.25});
  EXPECT_DOUBLE_EQ(e->speed(), 4.0);  // untouched when not given
  EXPECT_DOUBLE_EQ(e->amp(), 10.0);
  EXPECT_DOUBLE_EQ(e->offset(), 20.0);
  EXPECT_EQ(e->start_channel(), 5);
  EXPECT_EQ(e->num_channels(), 6);
  EXPECT_FALSE(e->async_mode());
  EXPECT_EQ(e->group_mode(), "odd");
  EXPECT_DOUBLE_EQ(e->phase_spread(), 0.25);
  e->set_speed(7.0);
  EXPECT_DOUBLE_EQ(e->speed(), 7.0);
}

// The manual clock never moves here, so each loop pass sees zero elapsed time and waits the full
// 0.05 s, which gives about one frame every 50 ms of real time.
TEST_F(EngineFixture, LoopDeliversFramesUntilStopped) {
  std::atomic<int> frames{0};
  auto e = make(constant_wave(50), 1, 2, {.callback = [&](auto, double) { ++frames; }});
  e->start();
  e->start();  // already running: no second loop
  EXPECT_TRUE(e->running());
  for (int i = 0; i < 200 && frames.load() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(frames.load(), 3);
  e->stop();
  EXPECT_FALSE(e->running());
  const int after_stop = frames.load();
  // 120 ms covers more than two periods, so a frame delivered after stop would show up here.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(frames.load(), after_stop);
}

// A loop stuck in its wave function outlives stop's 0.5 s wait. A start that follows must not let
// the old loop deliver any frame: only the new loop's thread calls back.
TEST_F(EngineFixture, RestartAfterATimedOutStopHasOneProducer) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> stuck_thread;
  std::atomic<bool> first{true};
  auto w = WaveFn::from_callable([&](double, double, double, double, double) {
    // Only the first wave call blocks; it reports the loop thread's id and holds that loop inside
    // compute_frame until released.
    if (first.exchange(false)) {
      stuck_thread.set_value(std::this_thread::get_id());
      released.wait();
    }
    return 10;
  });
  std::mutex m;
  std::set<std::thread::id> callers;
  std::atomic<int> frames{0};
  auto e = make(w, 1, 1, {.callback = [&](auto, double) {
                  std::lock_guard lock(m);
                  callers.insert(std::this_thread::get_id());
                  ++frames;
                }});
  e->start();
  const std::thread::id old_loop = stuck_thread.get_future().get();
  const auto t0 = std::chrono::steady_clock::now();
  // Its 0.5 s wait runs out, and the stuck thread is kept to be joined later.
  e->stop();
  // stop gives up after its 0.5 s wait instead of waiting for the stuck loop.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // The new loop gets a new generation; it waits on produce_mutex_, which the stuck loop still
  // holds, until that loop is released.
  e->start();
  // The old loop finishes its frame, sees its generation is no longer current and ends without
  // delivering.
  release.set_value();
  for (int i = 0; i < 200 && frames.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  e->stop();
  std::lock_guard lock(m);
  EXPECT_GE(frames.load(), 2);
  EXPECT_EQ(callers.size(), 1u);
  EXPECT_EQ(callers.count(old_loop), 0u);
}

TEST_F(EngineFixture, AFailingWaveEndsTheLoopUntilRestarted) {
  std::atomic<bool> fail{true};
  std::atomic<int> frames{0};
  auto w = WaveFn::from_callable([&](double, double, double, double, double) -> int {
    if (fail.load()) throw std::runtime_error("bad wave");
    return 1;
  });
  auto e = make(w, 1, 1, {.callback = [&](auto, double) { ++frames; }});
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  ConsoleTap tap([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  // The first frame throws, so the loop prints one line and returns while the run flag stays set.
  e->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  {
    std::lock_guard lock(lines_mutex);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[LFOEngine] frame failed, engine halted: bad wave"}));
  }
  fail = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(frames.load(), 0);
  EXPECT_TRUE(e->running());
  // The flag still reads true, so start returns without making a loop, even though none is
  // running.
  e->start();  // still flagged as running: nothing happens
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(frames.load(), 0);
  // Stop joins the finished thread and clears the flag, so the next start makes a loop that
  // delivers.
  e->stop();
  e->start();
  for (int i = 0; i < 200 && frames.load() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(frames.load(), 1);
}

}  // namespace
}  // namespace ondula
