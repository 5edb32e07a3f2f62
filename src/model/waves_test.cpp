#include "model/waves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ondula {
namespace {

using namespace waves_detail;

// Level of `w` at cycle position p with full swing (amp = offset = 127.5), as evaluation samples.
int at(const WaveFn& w, double p) {
  return w(p, 1.0, 127.5, 127.5, 0.0);
}

TEST(Waves, SegmentProportions) {
  struct Case {
    std::array<double, 4> in, out;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {0.05, 0.45, 0.05, 0.45}},
      {{-1, 0, 0, 0}, {0.05, 0.45, 0.05, 0.45}},
      {{1e-10, 0, 0, 0}, {0.05, 0.45, 0.05, 0.45}},
      {{1, 0, 1, 0}, {0.5, 0, 0.5, 0}},
      {{2, 0, 2, 0}, {0.5, 0, 0.5, 0}},
      {{1, -3, 1, 2}, {0.25, 0, 0.25, 0.5}},
  };
  for (const auto& c : cases) {
    const auto got = segments_norm(c.in[0], c.in[1], c.in[2], c.in[3]);
    for (int i = 0; i < 4; ++i)
      EXPECT_DOUBLE_EQ(got[i], c.out[i]) << i;
  }
}

TEST(Waves, ToDmxTruncatesAndClamps) {
  EXPECT_EQ(to_dmx(-1.0, 127.5, 127.5), 0);
  EXPECT_EQ(to_dmx(0.0, 127.5, 127.5), 127);
  EXPECT_EQ(to_dmx(1.0, 127.5, 127.5), 255);
  EXPECT_EQ(to_dmx(5.0, 127.5, 127.5), 255);   // u is clamped first
  EXPECT_EQ(to_dmx(0.99, 127.5, 127.5), 253);  // 253.725 truncated, never rounded
  EXPECT_EQ(to_dmx(1.0, 300.0, 200.0), 255);
  EXPECT_EQ(to_dmx(-1.0, 300.0, 0.0), 0);
  EXPECT_EQ(to_dmx(0.5, NAN, 127.5), 0);  // a NaN level never becomes an undefined integer
}

TEST(Waves, ShapesAtQuarterCycles) {
  struct Case {
    const char* shape;
    double p;
    int level;
  };
  // Default envelope (1, 0, 1, 0): curved is -cos(2 pi p), linear a triangle from the minimum.
  const Case cases[] = {
      {"curved", 0.0, 0},   {"curved", 0.25, 127}, {"curved", 0.5, 255}, {"curved", 0.75, 127},
      {"CURVED", 0.5, 255}, {"", 0.125, 37},       {"linear", 0.0, 0},   {"linear", 0.25, 127},
      {"linear", 0.5, 255}, {"linear", 0.125, 63}, {"sine", 0.125, 63},  {"Linear", 0.75, 127},
  };
  for (const auto& c : cases) {
    const WaveFn w = make_segmented(c.shape, 1, 0, 1, 0);
    EXPECT_EQ(at(w, c.p), c.level) << c.shape << " at " << c.p;
  }
}

TEST(Waves, CurvedDefaultIsMinusCosine) {
  const WaveFn w = make_segmented("curved", 1, 0, 1, 0);
  for (double p = 0.0; p < 1.0; p += 0.01) {
    const int expected = static_cast<int>(127.5 + 127.5 * -std::cos(kTau * p));
    EXPECT_NEAR(at(w, p), expected, 1) << p;
  }
}

TEST(Waves, BoundariesBelongToTheLaterSegment) {
  // rise 0.25, high 0.25, fall 0.25, low 0.25 (linear).
  const WaveFn w = make_segmented("linear", 1, 1, 1, 1);
  EXPECT_EQ(at(w, 0.25), 255);  // high starts exactly at b0
  EXPECT_EQ(at(w, 0.5), 255);   // fall starts exactly at b1 with u = +1
  EXPECT_EQ(at(w, 0.75), 0);    // low starts exactly at b2
  EXPECT_EQ(at(w, 0.625), 127);
  // A zero-length segment is never entered: (0, 1, 0, 1) jumps between plateaus.
  const WaveFn square = make_segmented("linear", 0, 1, 0, 1);
  EXPECT_EQ(at(square, 0.0), 255);
  EXPECT_EQ(at(square, 0.49), 255);
  EXPECT_EQ(at(square, 0.5), 0);
}

TEST(Waves, GateHoldsTheLowPlateauWhateverAmpAndOffset) {
  struct Case {
    double blackout;
    int level;
  };
  const Case cases[] = {{300, 255}, {-5, 0}, {40.9, 40}, {0, 0}, {NAN, 0}};
  for (const auto& c : cases) {
    const WaveFn w =
        make_segmented("curved", 1, 0, 1, 1, {.gate_blackout = true, .blackout_dmx = c.blackout});
    EXPECT_EQ(w(0.75, 1, 127.5, 127.5, 0), c.level) << c.blackout;
    EXPECT_EQ(w(0.75, 1, 10, 30, 0), c.level) << c.blackout;
  }
  // Outside the low plateau the gate changes nothing.
  const WaveFn gated =
      make_segmented("curved", 1, 0, 1, 1, {.gate_blackout = true, .blackout_dmx = 40});
  const WaveFn plain = make_segmented("curved", 1, 0, 1, 1);
  for (double p : {0.0, 0.1, 0.25, 0.4})
    EXPECT_EQ(at(gated, p), at(plain, p)) << p;
  EXPECT_EQ(at(plain, 0.75), 0);
}

TEST(Waves, PositionWrapsForNegativeTimeAndPhaseAndFreezesAtZeroFrequency) {
  const WaveFn w = make_segmented("linear", 1, 0, 1, 0);
  EXPECT_EQ(w(-0.25, 1, 127.5, 127.5, 0), w(0.75, 1, 127.5, 127.5, 0));
  EXPECT_EQ(w(0.0, 1, 127.5, 127.5, -kTau / 4), w(0.75, 1, 127.5, 127.5, 0));
  EXPECT_EQ(w(123.0, 0.0, 127.5, 127.5, kTau / 2), 255);  // fract(phase / kTau) = 0.5
  EXPECT_EQ(w(0.3, 2.0, 127.5, 127.5, 0), w(0.6, 1.0, 127.5, 127.5, 0));
}

TEST(Waves, ZeroAmplitudeGivesTheOffsetExceptInAGatedPlateau) {
  const WaveFn w = make_segmented("curved", 1, 1, 1, 1);
  for (double p : {0.1, 0.3, 0.6, 0.9})
    EXPECT_EQ(w(p, 1, 0, 100.7, 0), 100);
  const WaveFn gated =
      make_segmented("curved", 1, 1, 1, 1, {.gate_blackout = true, .blackout_dmx = 12});
  EXPECT_EQ(gated(0.9, 1, 0, 100.7, 0), 12);
}

TEST(Waves, ValueNoiseKnotsAndSlope) {
  for (double x : {-3.0, 0.0, 1.0, 7.0, 1234.0}) {
    const double expected = 2.0 * fract(std::sin(x) * 10000.0) - 1.0;
    EXPECT_DOUBLE_EQ(value_noise_1d(x), expected) << x;
    // Smoothstep gives zero slope at every knot.
    const double h = 1e-6;
    EXPECT_NEAR((value_noise_1d(x + h) - value_noise_1d(x)) / h, 0.0, 1e-3) << x;
  }
  for (double x = -5.0; x < 5.0; x += 0.037) {
    const double v = value_noise_1d(x);
    EXPECT_GE(v, -1.0);
    EXPECT_LT(v, 1.0);
  }
}

TEST(Waves, NoiseIgnoresFrequency) {
  const WaveFn n = make_noise(8.0);
  for (double t : {0.0, 0.13, 0.5, 2.7}) {
    EXPECT_EQ(n(t, 1.0, 127.5, 127.5, 0), n(t, 55.0, 127.5, 127.5, 0));
    EXPECT_EQ(n(t, 1.0, 127.5, 127.5, 0), to_dmx(value_noise_1d(8.0 * t), 127.5, 127.5));
  }
}

TEST(Waves, NoiseMixAtDepthZeroAndOneIsExact) {
  const WaveFn base = make_segmented("curved", 1, 0, 1, 0);
  const WaveFn noise = make_noise(5.0);
  const WaveFn none = wrap_with_noise(base, 0.0, 5.0);
  const WaveFn all = wrap_with_noise(base, 1.0, 5.0);
  const WaveFn clamped = wrap_with_noise(base, 7.0, 5.0);
  for (double t = 0.0; t < 1.0; t += 0.01) {
    EXPECT_EQ(at(none, t), at(base, t)) << t;
    EXPECT_EQ(at(all, t), at(noise, t)) << t;
    EXPECT_EQ(at(clamped, t), at(noise, t)) << t;
  }
}

TEST(Waves, NoiseMixesIntoAGatedPlateauOnTheNormalisedScale) {
  const WaveFn gated =
      make_segmented("curved", 0, 0, 0, 1, {.gate_blackout = true, .blackout_dmx = 51});
  const WaveFn mixed = wrap_with_noise(gated, 0.5, 3.0);
  const WaveFn noise = make_noise(3.0);
  for (double t : {0.1, 0.4, 0.8}) {
    const double u_base = (51 - 127.5) / 127.5;
    const double u_noise = (noise(t, 1, 127.5, 127.5, 0) - 127.5) / 127.5;
    EXPECT_EQ(at(mixed, t), to_dmx(0.5 * u_base + 0.5 * u_noise, 127.5, 127.5)) << t;
  }
}

TEST(Waves, NestedNoiseAndCustomCallablesCompose) {
  const WaveFn base = make_segmented("linear", 1, 0, 1, 0);
  WaveFn deep = base;
  for (int i = 0; i < WaveFn::kMaxNoiseLayers + 2; ++i)
    deep = wrap_with_noise(deep, 0.0, 2.0);
  const WaveFn custom = WaveFn::from_callable(
      [](double, double, double, double offset, double) { return static_cast<int>(offset); });
  for (double t : {0.05, 0.3, 0.55, 0.8}) {
    EXPECT_EQ(at(deep, t), at(base, t)) << t;
    EXPECT_EQ(wrap_with_noise(custom, 0.0, 4.0)(t, 1, 127.5, 99.0, 0), 99) << t;
  }
}

// The engine evaluates many phases at once, a group many times: the same levels as one call per
// phase or time, for every kind.
TEST(Waves, AtPhasesAndAtTimesMatchOneCallEach) {
  const WaveFn waves[] = {
      make_segmented("curved", 1, 0, 1, 0),
      make_segmented("linear", 1, 0.5, 2, 1, {.gate_blackout = true, .blackout_dmx = 40}),
      wrap_with_noise(make_segmented("curved", 1, 0, 1, 0), 0.4, 8.0),
      make_noise(3.0),
      WaveFn::from_callable([](double t, double, double, double, double ph) {
        return static_cast<int>(100 * t + ph);
      }),
  };
  std::vector<double> phases;
  for (int k = -600; k < 600; ++k)
    phases.push_back(k * 0.0123);
  std::vector<int> got(phases.size());
  for (const WaveFn& w : waves) {
    w.at_phases(3.217, 0.75, 100.0, 120.0, phases, got);
    for (std::size_t k = 0; k < phases.size(); ++k)
      ASSERT_EQ(got[k], w(3.217, 0.75, 100.0, 120.0, phases[k])) << phases[k];
    // The phases as times, around and beyond one cycle.
    w.at_times(phases, 1.3, 100.0, 120.0, 0.4, got);
    for (std::size_t k = 0; k < phases.size(); ++k)
      ASSERT_EQ(got[k], w(phases[k], 1.3, 100.0, 120.0, 0.4)) << phases[k];
  }
}

// The curved level is computed from a series and checked against std::sin only near a whole
// level: every level must still be the one std::sin gives, most of all where the level steps.
TEST(Waves, CurvedLevelsAreThoseOfTheSineToTheBit) {
  const auto exact = [](double x, double amp, double offset) {
    return to_dmx(half_sine01(x), amp, offset);
  };
  struct Case {
    double amp, offset;
  };
  const Case cases[] = {{127.5, 127.5}, {60.0, 127.5},     {127.5, 0.0}, {255.0, 0.0}, {1.0, 0.5},
                        {-90.0, 100.0}, {9999.0, -9000.0}, {0.0, 128.0}, {3e4, 127.5}};
  for (const Case& c : cases) {
    // On a grid, and where the level steps between two of its points: the two neighbouring
    // doubles there, found by halving the gap, and a few doubles either side.
    constexpr int kGrid = 20000;
    double before = -0.01;
    for (int i = -100; i <= kGrid + 100; ++i) {
      const double x = static_cast<double>(i) / kGrid;
      ASSERT_EQ(curved_dmx(x, c.amp, c.offset), exact(x, c.amp, c.offset))
          << x << " amp " << c.amp << " offset " << c.offset;
      if (i > -100 && exact(x, c.amp, c.offset) != exact(before, c.amp, c.offset)) {
        double lo = before;
        double hi = x;
        while (std::nextafter(lo, hi) < hi) {
          const double mid = lo + (hi - lo) / 2;
          if (mid <= lo || mid >= hi) break;
          (exact(mid, c.amp, c.offset) == exact(lo, c.amp, c.offset) ? lo : hi) = mid;
        }
        double near = lo;
        for (int k = 0; k < 4; ++k)
          near = std::nextafter(near, -1.0);
        for (int k = 0; k < 9; ++k, near = std::nextafter(near, 2.0))
          ASSERT_EQ(curved_dmx(near, c.amp, c.offset), exact(near, c.amp, c.offset))
              << near << " amp " << c.amp << " offset " << c.offset;
      }
      before = x;
    }
  }
  // What the series must leave to std::sin.
  for (const double x : {double{NAN}, double{INFINITY}, -double{INFINITY}, 0.0, 0.5, 1.0}) {
    for (const Case& c : {Case{127.5, 127.5}, Case{double{NAN}, 127.5}, Case{127.5, double{NAN}},
                          Case{1e9, 0.0}, Case{double{INFINITY}, 0.0}}) {
      EXPECT_EQ(curved_dmx(x, c.amp, c.offset), exact(x, c.amp, c.offset))
          << x << " amp " << c.amp << " offset " << c.offset;
    }
  }
}

}  // namespace
}  // namespace ondula
