#include "model/waves.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace ondula {
namespace waves_detail {

double fract(double x) {
  return x - std::floor(x);
}

namespace {

// Truncation toward zero, then 0..255. Comparing in double first keeps an out-of-range or
// non-finite level (NaN from a NaN amplitude) away from an undefined integer conversion.
int dmx_of(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<int>(v);
}

// sin(a) for |a| <= pi / 2 from its Taylor series through a^15. The series alternates with
// falling terms there, so it is off by less than (pi / 2)^17 / 17! < 6.3e-12, plus a few
// roundings of about 1e-16. Summed in pairs (Estrin's scheme) rather than one term after the
// other, so the multiplications do not wait on each other.
double sine_series(double a) {
  const double z = a * a;
  const double z2 = z * z;
  const double z4 = z2 * z2;
  const double p01 = -1.0 / 6.0 + z * (1.0 / 120.0);                // -1/3!, 1/5!
  const double p23 = -1.0 / 5040.0 + z * (1.0 / 362880.0);          // -1/7!, 1/9!
  const double p45 = -1.0 / 39916800.0 + z * (1.0 / 6227020800.0);  // -1/11!, 1/13!
  const double p67 = -1.0 / 1307674368000.0;                        // -1/15!
  const double p = (p01 + z2 * p23) + z4 * (p45 + z2 * p67);
  return a + a * z * p;
}

// The angle of half_sine01 at x, -pi/2 .. pi/2: one expression for both forms of a curved level,
// so they take the sine of the same double.
double half_sine_angle(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return -std::numbers::pi / 2.0 + std::numbers::pi * x;
}

// The fast form of a curved level is trusted for amplitudes and offsets up to this size, where
// it differs from the exact level by less than 1e-7 (amp * 6.3e-12 plus roundings)...
constexpr double kSeriesLimit = 1e4;
// ...so a level at least this far from a whole number truncates as the exact one does.
constexpr double kWholeMargin = 1e-6;

}  // namespace

int to_dmx(double u, double amp, double offset) {
  u = std::clamp(u, -1.0, 1.0);
  return dmx_of(offset + amp * u);
}

int curved_dmx(double x, double amp, double offset) {
  const double a = half_sine_angle(x);
  // The series first, and std::sin only for a level within the series' error of a whole
  // number: the levels stay those of std::sin to the bit, at a fraction of its cost (a tick
  // evaluates this for every target). NaN and outsized amp or offset fail the checks below.
  if (std::abs(amp) <= kSeriesLimit && std::abs(offset) <= kSeriesLimit) {
    const double v = offset + amp * std::clamp(sine_series(a), -1.0, 1.0);
    if (std::abs(v) <= 2.0 * kSeriesLimit) {  // not NaN, so it has a whole part
      const double frac = std::abs(v - static_cast<double>(static_cast<std::int64_t>(v)));
      if (frac > kWholeMargin && frac < 1.0 - kWholeMargin) return dmx_of(v);
    }
  }
  return to_dmx(std::sin(a), amp, offset);
}

std::array<double, 4> segments_norm(double rise, double high, double fall, double low) {
  std::array<double, 4> p = {std::max(0.0, rise), std::max(0.0, high), std::max(0.0, fall),
                             std::max(0.0, low)};
  const double s = p[0] + p[1] + p[2] + p[3];
  // `!(s > guard)` also sends a NaN sum to the fallback.
  if (!(s > 1e-9)) return {0.05, 0.45, 0.05, 0.45};
  for (double& v : p)
    v /= s;
  return p;
}

double half_sine01(double x) {
  return std::sin(half_sine_angle(x));
}

double rand01(double n) {
  return fract(std::sin(n) * 10000.0);
}

double smoothstep(double x) {
  return x * x * (3.0 - 2.0 * x);
}

double value_noise_1d(double x) {
  const double xi = std::floor(x);
  const double xf = x - xi;
  const double a = rand01(xi);
  const double b = rand01(xi + 1.0);
  const double w = smoothstep(xf);
  const double v = a * (1.0 - w) + b * w;
  return 2.0 * v - 1.0;
}

}  // namespace waves_detail

using namespace waves_detail;

namespace {

bool is_curved_name(std::string_view shape) {
  if (shape.empty()) return true;
  constexpr std::string_view curved = "curved";
  if (shape.size() != curved.size()) return false;
  for (std::size_t i = 0; i < curved.size(); ++i) {
    char c = shape[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != curved[i]) return false;
  }
  return true;
}

int gate_level_of(double blackout_dmx) {
  if (!(blackout_dmx > 0.0)) return 0;
  if (blackout_dmx >= 255.0) return 255;
  return static_cast<int>(blackout_dmx);
}

int noise_level(double rate, double t, double amp, double offset, double phase) {
  return to_dmx(value_noise_1d(rate * t + phase / kTau), amp, offset);
}

// One noise layer over a level `v_base`: both levels go back to the normalised scale with the
// same amp and offset, so a gated plateau (which ignores them) mixes like any other level.
int mix_noise(int v_base, double depth, double rate, double t, double amp, double offset,
              double phase) {
  const double d = std::max(1e-6, amp);
  const double u_base = std::clamp((v_base - offset) / d, -1.0, 1.0);
  const int v_noise = noise_level(rate, t, amp, offset, phase);
  const double u_noise = std::clamp((v_noise - offset) / d, -1.0, 1.0);
  return to_dmx((1.0 - depth) * u_base + depth * u_noise, amp, offset);
}

}  // namespace

struct WaveBuilders {
  static WaveFn segmented(std::string_view shape, double rise, double high, double fall, double low,
                          const SegmentedOptions& options) {
    const auto [r, h, f, l] = segments_norm(rise, high, fall, low);
    (void)l;
    WaveFn w{WaveFn::Uninitialised{}};
    w.kind_ = WaveFn::Kind::segmented;
    w.seg_ = {is_curved_name(shape),
              options.gate_blackout,
              gate_level_of(options.blackout_dmx),
              r,
              f,
              r,
              r + h,
              r + h + f};
    return w;
  }
  static WaveFn noise(double rate) {
    WaveFn w{WaveFn::Uninitialised{}};
    w.kind_ = WaveFn::Kind::noise;
    w.noise_rate_ = rate;
    return w;
  }
  static WaveFn wrap(const WaveFn& base, double depth, double rate) {
    depth = std::clamp(depth, 0.0, 1.0);
    if (base.layers_ < WaveFn::kMaxNoiseLayers) {
      WaveFn w = base;
      w.layer_[w.layers_++] = {depth, rate};
      return w;
    }
    // Deeper nesting than the inline layers hold: the rare case that may allocate.
    return WaveFn::from_callable(
        [base, depth, rate](double t, double freq, double amp, double offset, double phase) {
          return mix_noise(base(t, freq, amp, offset, phase), depth, rate, t, amp, offset, phase);
        });
  }
};

WaveFn::WaveFn() : WaveFn(make_segmented("curved", 1.0, 0.0, 1.0, 0.0)) {}

WaveFn WaveFn::from_callable(Callable fn) {
  WaveFn w{Uninitialised{}};
  w.kind_ = Kind::callable;
  w.callable_ = std::make_shared<const Callable>(std::move(fn));
  return w;
}

int WaveFn::segmented_level(double p, double amp, double offset) const {
  double u;
  if (p < seg_.b0) {
    const double x = p / std::max(1e-9, seg_.r);
    if (seg_.curved) return curved_dmx(x, amp, offset);
    u = -1.0 + 2.0 * x;
  } else if (p < seg_.b1) {
    u = 1.0;
  } else if (p < seg_.b2) {
    const double x = (p - seg_.b1) / std::max(1e-9, seg_.f);
    if (seg_.curved) return curved_dmx(1.0 - x, amp, offset);
    u = 1.0 - 2.0 * x;
  } else {
    if (seg_.gate) return seg_.gate_level;
    u = -1.0;
  }
  return to_dmx(u, amp, offset);
}

int WaveFn::base_level(double t, double freq, double amp, double offset, double phase) const {
  switch (kind_) {
    case Kind::segmented:
      return segmented_level(fract(freq * t + phase / kTau), amp, offset);
    case Kind::noise:
      return noise_level(noise_rate_, t, amp, offset, phase);
    case Kind::callable:
      return (*callable_)(t, freq, amp, offset, phase);
  }
  return 0;
}

int WaveFn::operator()(double t, double freq, double amp, double offset, double phase) const {
  int v = base_level(t, freq, amp, offset, phase);
  for (std::uint8_t i = 0; i < layers_; ++i) {
    v = mix_noise(v, layer_[i].depth, layer_[i].rate, t, amp, offset, phase);
  }
  return v;
}

void WaveFn::at_phases(double t, double freq, double amp, double offset,
                       std::span<const double> phases, std::span<int> out) const {
  if (kind_ == Kind::segmented && layers_ == 0) {
    // The same arithmetic as one call, in the same order: freq * t, then + phase / kTau.
    const double ft = freq * t;
    for (std::size_t k = 0; k < phases.size(); ++k)
      out[k] = segmented_level(fract(ft + phases[k] / kTau), amp, offset);
    return;
  }
  for (std::size_t k = 0; k < phases.size(); ++k)
    out[k] = (*this)(t, freq, amp, offset, phases[k]);
}

void WaveFn::at_times(std::span<const double> times, double freq, double amp, double offset,
                      double phase, std::span<int> out) const {
  if (kind_ == Kind::segmented && layers_ == 0) {
    // The same arithmetic as one call: freq * t + phase / kTau.
    const double shift = phase / kTau;
    for (std::size_t k = 0; k < times.size(); ++k)
      out[k] = segmented_level(fract(freq * times[k] + shift), amp, offset);
    return;
  }
  for (std::size_t k = 0; k < times.size(); ++k)
    out[k] = (*this)(times[k], freq, amp, offset, phase);
}

WaveFn make_segmented(std::string_view shape, double rise, double high, double fall, double low,
                      SegmentedOptions options) {
  return WaveBuilders::segmented(shape, rise, high, fall, low, options);
}

WaveFn make_noise(double rate) {
  return WaveBuilders::noise(rate);
}

WaveFn wrap_with_noise(const WaveFn& base_fn, double depth, double rate) {
  return WaveBuilders::wrap(base_fn, depth, rate);
}

}  // namespace ondula
