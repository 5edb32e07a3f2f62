// The shipped looks do what their names say. Each is recalled as --preset recalls it, then told
// by its signature on the wire: Backend's publishing tick, on a clock stepped 1/16 s a tick,
// sends to a real UDP receiver on 127.0.0.1, and the signature is read from what arrives.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>

#include "core/backend.h"
#include "effects/library.h"
#include "effects/remote.h"
#include "support/effects_fixture.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

// Above the 20 Hz rate limit, and exact in binary: the ticks fall on whole cycles.
constexpr double kTick = 1.0 / 16;

// What one look sent: every path's values in tick order.
struct Wire {
  std::vector<double> times;
  std::map<std::string, std::vector<double>> values;
  const std::vector<double>& at(const std::string& path) const { return values.at(path); }
};

// The repository's looks, read as a legacy folder: a recall copies into a temporary folder and
// never writes into the repository.
EffectsDirs shipped_dirs(const TempDir& tmp) {
  return {tmp.path(), tmp.path() / "effects", {default_effects_dirs().effects_dir}};
}

Wire record(const std::string& look, double seconds) {
  TempDir tmp;
  auto clock = std::make_shared<ManualClock>(1000.0);
  Backend backend{clock};
  EffectLibrary library(backend, shipped_dirs(tmp));
  const auto error = recall_preset(library, look, false);
  EXPECT_EQ(error, std::nullopt) << look;
  testing::UdpSink sink;
  backend.set_osc_out_target("127.0.0.1", sink.port());
  backend.set_visualizer_paused(false);
  std::size_t per_tick = 0;
  for (const auto& group : backend.get_attributes())
    per_tick += osc_target_count(group);

  Wire wire;
  for (int n = 0; n * kTick < seconds; ++n) {
    wire.times.push_back(backend.viz_now());
    backend.tick_and_publish();
    for (std::size_t i = 0; i < per_tick; ++i) {
      const auto datagram = sink.receive();
      if (!datagram) {
        ADD_FAILURE() << look << ": tick " << n << " sent " << i << " of " << per_tick;
        return wire;
      }
      const auto m = testing::read_float_message(*datagram);
      wire.values[m.address].push_back(m.args.at(0));
    }
    clock->set_monotonic(1000.0 + (n + 1) * kTick);
  }
  return wire;
}

// The phase in degrees of the fundamental at `hz`, from a least-squares fit of
// c + a cos(wt) + b sin(wt): good for any shape, and for samples over whole cycles.
double phase_deg(const std::vector<double>& t, const std::vector<double>& v, double hz) {
  double sc = 0, ss = 0, n = static_cast<double>(v.size()), mean = 0;
  for (double x : v)
    mean += x / n;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * t[i];
    sc += (v[i] - mean) * std::cos(w);
    ss += (v[i] - mean) * std::sin(w);
  }
  return std::atan2(-ss, sc) * 180.0 / std::numbers::pi;
}

// b - a in degrees, in (-180, 180].
double lead_deg(double a, double b) {
  double d = std::fmod(b - a, 360.0);
  if (d <= -180.0) d += 360.0;
  if (d > 180.0) d -= 360.0;
  return d;
}

// How far the lead of `to` over `from` is from `want`, in degrees.
double lead_error(double from, double to, double want) {
  return std::abs(lead_deg(want, lead_deg(from, to)));
}

std::string dp(int fixture, const char* family, const char* attr) {
  return fmt::format("/devicephase/{}/{}/{}", fixture, family, attr);
}

TEST(ShippedLooks, ListInTheirColumnsAndKeepTheWritersForm) {
  TempDir tmp;
  Backend backend;
  EffectLibrary library(backend, shipped_dirs(tmp));
  std::map<std::string, std::pair<std::string, bool>> cards;
  for (const auto& card : library.list_cards())
    cards[card.name] = {card.category, card.chase};
  EXPECT_EQ(cards, (std::map<std::string, std::pair<std::string, bool>>{
                       {"Colour wave", {"COLOR", true}},
                       {"Dimmer chase", {"EXTRA", true}},
                       {"OLA 12 dimmers", {"INT", true}},
                       {"QLC+ 12 dimmers", {"INT", true}},
                       {"Pan fan", {"FOCUS", false}},
                       {"Pan tilt figure", {"FOCUS", true}},
                       {"Rainbow", {"COLOR", true}},
                       {"Slow breathe", {"INT", false}},
                       {"Sparkle", {"EXTRA", true}},
                       {"Strobe gate", {"EXTRA", false}},
                   }));
  for (const auto& [name, path] : library.name_to_path()) {
    const std::string bytes = read_file(path);
    EXPECT_EQ(write_effect_json(Json::parse(bytes)), bytes) << name;
  }
}

TEST(ShippedLooks, DimmerChaseRunsFourDimmersAQuarterCycleApart) {
  const Wire w = record("Dimmer chase", 2.0);
  const double first = phase_deg(w.times, w.at(dp(1, "INTENSITY", "DIMMER")), 1.0);
  for (int i = 2; i <= 4; ++i) {
    const double phase = phase_deg(w.times, w.at(dp(i, "INTENSITY", "DIMMER")), 1.0);
    EXPECT_LT(lead_error(first, phase, 90.0 * (i - 1)), 2.0) << i;
  }
}

TEST(ShippedLooks, ColourWaveKeepsRedGreenAndBlueAThirdApart) {
  const Wire w = record("Colour wave", 4.0);  // one cycle at 0.25 Hz
  for (int f = 1; f <= 4; ++f) {
    const double red = phase_deg(w.times, w.at(dp(f, "COLOUR", "RED")), 0.25);
    const double green = phase_deg(w.times, w.at(dp(f, "COLOUR", "GREEN")), 0.25);
    const double blue = phase_deg(w.times, w.at(dp(f, "COLOUR", "BLUE")), 0.25);
    EXPECT_LT(lead_error(red, green, 120.0), 2.0) << f;
    EXPECT_LT(lead_error(green, blue, 120.0), 2.0) << f;
  }
  // And it travels: each fixture further along the wave than the one before.
  const double one = phase_deg(w.times, w.at(dp(1, "COLOUR", "RED")), 0.25);
  const double two = phase_deg(w.times, w.at(dp(2, "COLOUR", "RED")), 0.25);
  EXPECT_LT(lead_error(one, two, 0.75 * 360.0 / 4), 2.0);
}

TEST(ShippedLooks, PanTiltFigureDrawsACircle) {
  const Wire w = record("Pan tilt figure", 5.0);  // one cycle at 0.2 Hz
  for (int f = 1; f <= 4; ++f) {
    const auto& pan = w.at(dp(f, "FOCUS", "PAN"));
    const auto& tilt = w.at(dp(f, "FOCUS", "TILT"));
    EXPECT_LT(lead_error(phase_deg(w.times, pan, 0.2), phase_deg(w.times, tilt, 0.2), 90.0), 2.0);
    // Every point the same distance from the centre: 60 levels out of 255.
    for (std::size_t i = 0; i < pan.size(); ++i)
      EXPECT_NEAR(std::hypot(pan[i] - 0.5, tilt[i] - 0.5), 60.0 / 255.0, 0.01) << f << " " << i;
  }
}

TEST(ShippedLooks, SlowBreatheIsOneSlowSmoothSwellOnEveryChannel) {
  const Wire w = record("Slow breathe", 20.0);  // two cycles at 0.1 Hz
  const auto& first = w.at("/circ/1/level");
  double low = 255, high = 0, steepest = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    for (int c = 2; c <= 4; ++c)
      EXPECT_EQ(w.at(fmt::format("/circ/{}/level", c))[i], first[i]) << i;  // in unison
    low = std::min(low, first[i]);
    high = std::max(high, first[i]);
    if (i > 0) steepest = std::max(steepest, std::abs(first[i] - first[i - 1]));
    // The same level one period (160 ticks) later.
    if (i + 160 < first.size()) {
      EXPECT_NEAR(first[i + 160], first[i], 1.0) << i;
    }
  }
  EXPECT_GT(high - low, 150.0);              // byte levels: a deep breath
  EXPECT_LT(steepest, 0.05 * (high - low));  // never a jump
}

TEST(ShippedLooks, PanFanSpreadsEightPansEvenlyAboutTheCentre) {
  const Wire w = record("Pan fan", 4.0);  // one cycle at 0.25 Hz
  double widest_left = 0, widest_right = 0;
  for (std::size_t i = 0; i < w.times.size(); ++i) {
    // Every pan on one straight line through the centre of the row, at 0.5.
    const double slope = (w.at(dp(8, "FOCUS", "PAN"))[i] - 0.5) / 3.5;
    for (int f = 1; f <= 8; ++f)
      EXPECT_NEAR(w.at(dp(f, "FOCUS", "PAN"))[i], 0.5 + slope * (f - 4.5), 0.01) << f << " " << i;
    widest_left = std::min(widest_left, slope);
    widest_right = std::max(widest_right, slope);
  }
  // It opens one way, closes, and opens the other way.
  EXPECT_LT(widest_left * 3.5, -0.25);
  EXPECT_GT(widest_right * 3.5, 0.25);
}

TEST(ShippedLooks, SparkleFlickersEachDimmerOnItsOwn) {
  const Wire w = record("Sparkle", 4.0);  // one cycle at 0.25 Hz
  double spread_sum = 0;
  for (std::size_t i = 0; i < w.times.size(); ++i) {
    double low = 1, high = 0;
    for (int f = 1; f <= 8; ++f) {
      low = std::min(low, static_cast<double>(w.at(dp(f, "INTENSITY", "DIMMER"))[i]));
      high = std::max(high, static_cast<double>(w.at(dp(f, "INTENSITY", "DIMMER"))[i]));
    }
    spread_sum += high - low;
  }
  EXPECT_GT(spread_sum / w.times.size(), 0.3);  // never in unison
  for (int f = 1; f <= 8; ++f) {
    const auto& v = w.at(dp(f, "INTENSITY", "DIMMER"));
    int turns = 0;
    for (std::size_t i = 2; i < v.size(); ++i)
      turns += (v[i] - v[i - 1]) * (v[i - 1] - v[i - 2]) < 0;
    EXPECT_GE(turns, 10) << f;  // a plain wave turns twice a cycle
  }
}

TEST(ShippedLooks, StrobeGateFlashesEveryDimmerFullOnOrBlack) {
  const Wire w = record("Strobe gate", 3.0);  // six flashes at 2 Hz
  const auto& first = w.at(dp(1, "INTENSITY", "DIMMER"));
  int on = 0, flashes = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_TRUE(first[i] == 0.0 || first[i] == 1.0) << first[i];
    for (int f = 2; f <= 4; ++f)
      EXPECT_EQ(w.at(dp(f, "INTENSITY", "DIMMER"))[i], first[i]) << f << " " << i;
    on += first[i] == 1.0;
    flashes += first[i] == 1.0 && (i == 0 || first[i - 1] == 0.0);
  }
  EXPECT_EQ(flashes, 6);
  const double duty = static_cast<double>(on) / static_cast<double>(first.size());
  EXPECT_GT(duty, 0.1);
  EXPECT_LT(duty, 0.3);
}

TEST(ShippedLooks, RainbowTurnsTheHueAcrossTwelveFixtures) {
  const Wire w = record("Rainbow", 10.0);  // one cycle at 0.1 Hz
  double previous_red = 0;
  for (int f = 1; f <= 12; ++f) {
    const double red = phase_deg(w.times, w.at(dp(f, "COLOUR", "RED")), 0.1);
    const double green = phase_deg(w.times, w.at(dp(f, "COLOUR", "GREEN")), 0.1);
    const double blue = phase_deg(w.times, w.at(dp(f, "COLOUR", "BLUE")), 0.1);
    EXPECT_LT(lead_error(red, green, 120.0), 2.0) << f;
    EXPECT_LT(lead_error(green, blue, 120.0), 2.0) << f;
    if (f > 1) {
      EXPECT_LT(lead_error(previous_red, red, 30.0), 2.0) << f;  // twelve steps: the full circle
    }
    previous_red = red;
  }
}

}  // namespace
}  // namespace ondula
