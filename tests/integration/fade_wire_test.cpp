// Fades and the blackout as a controller hears them: the output thread at 20 ticks a second to a
// real UDP receiver on 127.0.0.1, looks recalled from effect files.
//
// The step bound. A target's level during a fade is (1 - a) F + a T, F and T the two looks'
// waves and a the fade's progress, so from one tick to the next it moves by at most
// max(|dF|, |dT|) + da |T - F| <= s dt + dt / fade: s the steeper wave's largest slope
// (2 pi speed amp / 255 for a wave of that speed and swing, which covers the linear and the
// curved shapes) and |T - F| <= 1. dt is the time between the two ticks' evaluations; it is read
// as the time between the two datagrams' arrivals plus a slack for when each was evaluated and
// sent within its tick.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "core/backend.h"
#include "effects/library.h"
#include "effects/remote.h"
#include "support/effects_fixture.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Everything the receiver hears, with the time each datagram arrived.
class Recorder {
 public:
  struct Heard {
    double at;
    float value;
  };

  Recorder() : thread_([this] { run(); }) {}
  ~Recorder() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return sink_.port(); }
  double now() const { return std::chrono::duration<double>(Clock::now() - t0_).count(); }
  std::map<std::string, std::vector<Heard>> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  // Waits until `path` has been heard `n` more times than now.
  bool wait_for(const std::string& path, std::size_t n) {
    const std::size_t start = count(path);
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      if (count(path) >= start + n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::size_t count(const std::string& path) {
    std::lock_guard lock(mutex_);
    return heard_[path].size();
  }
  void run() {
    while (!stop_) {
      const auto d = sink_.receive(50);
      if (!d) continue;
      const double at = now();
      const auto m = testing::read_float_message(*d);
      std::lock_guard lock(mutex_);
      heard_[m.address].push_back({at, m.args.at(0)});
    }
  }

  testing::UdpSink sink_;
  const Clock::time_point t0_ = Clock::now();
  std::mutex mutex_;
  std::map<std::string, std::vector<Heard>> heard_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Look A: dimmers low and slow, pans slow, a tilt that stands. Look B keeps three of A's dimmers
// and two of its pans, drops a dimmer and the tilt, adds a dimmer and a pan, and plays each
// group higher and faster. Speeds in Hz and swings on 0..255.
constexpr double kSpeedA = 0.25, kSpeedB = 0.5;
constexpr double kSwingA = 20.0, kSwingB = 30.0;
constexpr const char* kLookA = R"({"attributes": {
    "DIMMER": [{"type": "osc", "path": "/fx/d/1"}, {"type": "osc", "path": "/fx/d/2"},
               {"type": "osc", "path": "/fx/d/3"}, {"type": "osc", "path": "/fx/d/4"}],
    "PAN": [{"type": "osc", "path": "/fx/p/1"}, {"type": "osc", "path": "/fx/p/2"}],
    "TILT": [{"type": "osc", "path": "/fx/t/1"}]},
  "group_params": {
    "DIMMER": {"wave": "curved", "speed": 0.25, "amp": 20, "offset": 30, "phase_spread": 0.5},
    "PAN": {"wave": "linear", "speed": 0.25, "amp": 20, "offset": 100},
    "TILT": {"amp": 0, "offset": 70}}})";
constexpr const char* kLookB = R"({"attributes": {
    "DIMMER": [{"type": "osc", "path": "/fx/d/1"}, {"type": "osc", "path": "/fx/d/2"},
               {"type": "osc", "path": "/fx/d/3"}, {"type": "osc", "path": "/fx/d/5"}],
    "PAN": [{"type": "osc", "path": "/fx/p/1"}, {"type": "osc", "path": "/fx/p/2"},
            {"type": "osc", "path": "/fx/p/5"}]},
  "group_params": {
    "DIMMER": {"wave": "linear", "speed": 0.5, "amp": 30, "offset": 220},
    "PAN": {"wave": "curved", "speed": 0.5, "amp": 30, "offset": 200}}})";

struct FadeOnTheWire : ::testing::Test {
  testing_support::TempDir tmp;
  Recorder recorder;
  Backend backend;
  EffectLibrary library{backend, tmp.dirs()};

  FadeOnTheWire() {
    testing_support::write_file(tmp.dirs().effects_dir / "A.json", kLookA);
    testing_support::write_file(tmp.dirs().effects_dir / "B.json", kLookB);
    backend.set_osc_out_target("127.0.0.1", recorder.port());
    backend.set_output_form({.quiet = true});
    backend.set_visualizer_paused(false);
  }
  ~FadeOnTheWire() override { backend.stop_output(); }

  void recall(const char* name, double fade_s) {
    EXPECT_EQ(recall_preset(library, name, false, fade_s), std::nullopt);
  }
};

// The largest step between two arrivals of one path that the bound allows, and the steps heard.
struct Steps {
  std::size_t over = 0;  // steps beyond the bound
  double largest = 0.0;
};

Steps steps_of(const std::vector<Recorder::Heard>& heard, double from, double to, double fade_s) {
  constexpr double kSlack = 0.05;  // s: evaluation to arrival, each end
  const double slope =
      2.0 * std::numbers::pi * std::max(kSpeedA * kSwingA, kSpeedB * kSwingB) / 255.0;
  Steps s;
  for (std::size_t i = 1; i < heard.size(); ++i) {
    if (heard[i - 1].at < from || heard[i].at > to) continue;
    const double dt = heard[i].at - heard[i - 1].at + 2 * kSlack;
    const double step = std::abs(heard[i].value - heard[i - 1].value);
    s.largest = std::max(s.largest, step);
    if (step > slope * dt + (fade_s > 0 ? dt / fade_s : 0.0) + 1e-6) ++s.over;
  }
  return s;
}

TEST_F(FadeOnTheWire, NoStepOfATwoSecondFadeIsLargerThanTheWavesAndTheFadeAllow) {
  recall("A", 0.0);
  backend.start_output();
  ASSERT_TRUE(recorder.wait_for("/fx/d/1", 10));

  // The same change without a fade jumps, beyond the bound: the bound can tell.
  recall("B", 0.0);
  ASSERT_TRUE(recorder.wait_for("/fx/d/1", 10));
  recall("A", 0.0);
  ASSERT_TRUE(recorder.wait_for("/fx/d/1", 10));
  const double fade_start = recorder.now();
  recall("B", 2.0);
  ASSERT_TRUE(recorder.wait_for("/fx/d/1", 60));  // 3 s: the fade, and B alone after it
  const double fade_end = fade_start + 2.0;

  const auto heard = recorder.heard();
  EXPECT_GT(steps_of(heard.at("/fx/d/1"), 0.0, fade_start, 0.0).over, 0u) << "no jump to tell";
  for (const char* path : {"/fx/d/1", "/fx/d/2", "/fx/d/3", "/fx/d/5", "/fx/p/1", "/fx/p/2",
                           "/fx/p/5", "/fx/d/4", "/fx/t/1"}) {
    // From the last ticks before the recall (the jump back to A lies half a second before).
    const Steps s = steps_of(heard.at(path), fade_start - 0.2, recorder.now(), 2.0);
    EXPECT_EQ(s.over, 0u) << path << ": largest step " << s.largest;
  }

  // Where the ends are: the added dimmer comes up from dark, the added pan starts where B puts
  // it, the dropped dimmer is dark and the dropped tilt held until they stopped being sent.
  const auto first_after = [&](const char* path) {
    for (const auto& h : heard.at(path)) {
      if (h.at > fade_start) return h.value;
    }
    return -1.0f;
  };
  EXPECT_LT(first_after("/fx/d/5"), 0.1f);
  EXPECT_GT(first_after("/fx/p/5"), 0.6f);
  const auto& dropped = heard.at("/fx/d/4");
  EXPECT_LT(dropped.back().value, 0.05f);
  EXPECT_LT(dropped.back().at, fade_end + 0.5);
  for (const auto& h : heard.at("/fx/t/1")) {
    if (h.at > fade_start) {
      EXPECT_NEAR(h.value, 70.0 / 255.0, 1e-6);
    }
  }
  EXPECT_LT(heard.at("/fx/t/1").back().at, fade_end + 0.5);
  EXPECT_FALSE(backend.fading());
}

TEST_F(FadeOnTheWire, BlackoutPutsDimmersAtZeroAndLeavesThePansMoving) {
  recall("B", 0.0);
  backend.start_output();
  ASSERT_TRUE(recorder.wait_for("/fx/d/1", 5));
  backend.set_master_blackout(true);
  ASSERT_TRUE(recorder.wait_for("/fx/d/1", 3));  // a tick in flight may still be lit
  const double on = recorder.now();
  ASSERT_TRUE(recorder.wait_for("/fx/d/1", 20));
  const auto heard = recorder.heard();
  std::size_t dimmers = 0;
  for (const char* path : {"/fx/d/1", "/fx/d/2", "/fx/d/3", "/fx/d/5"}) {
    for (const auto& h : heard.at(path)) {
      if (h.at < on) continue;
      EXPECT_EQ(h.value, 0.0f) << path;
      ++dimmers;
    }
  }
  EXPECT_GT(dimmers, 40u);
  float low = 1.0f, high = 0.0f;
  for (const auto& h : heard.at("/fx/p/1")) {
    if (h.at < on) continue;
    low = std::min(low, h.value);
    high = std::max(high, h.value);
  }
  EXPECT_GT(high - low, 0.05f) << "the pan stood still";
}

}  // namespace
}  // namespace ondula
