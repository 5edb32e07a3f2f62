#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <string_view>

namespace ondula {

inline constexpr double kTau = 2.0 * std::numbers::pi;
inline constexpr double kDefaultNoiseRate = 8.0;

// A stateless wave: (t, freq, amp, offset, phase in radians) -> level 0..255.
//
// A WaveFn is a small value: the built-in shapes (segmented envelope, value noise, and up to
// kMaxNoiseLayers noise layers mixed over either) are stored inline, so building or copying one
// allocates nothing. Any other callable can be wrapped too; that form shares its callable and is
// the only one that touches the heap. Calls are const and safe from any thread.
class WaveFn {
 public:
  using Callable =
      std::function<int(double t, double freq, double amp, double offset, double phase)>;
  static constexpr int kMaxNoiseLayers = 3;

  // The default curved envelope (rise 1, high 0, fall 1, low 0): -cos(2 pi p).
  WaveFn();
  static WaveFn from_callable(Callable fn);

  int operator()(double t, double freq, double amp, double offset, double phase) const;
  // out[k] = (*this)(t, freq, amp, offset, phases[k]) for every k, the shape looked at once for
  // all: the engine evaluates one wave at every phase of a frame. `out` is as long as `phases`.
  void at_phases(double t, double freq, double amp, double offset, std::span<const double> phases,
                 std::span<int> out) const;
  // out[k] = (*this)(times[k], freq, amp, offset, phase) for every k, the shape looked at once for
  // all: a group evaluates one wave at every target's position. `out` is as long as `times`.
  void at_times(std::span<const double> times, double freq, double amp, double offset, double phase,
                std::span<int> out) const;

 private:
  friend struct WaveBuilders;

  enum class Kind : std::uint8_t { segmented, noise, callable };
  struct Segmented {
    bool curved;
    bool gate;
    int gate_level;  // 0..255, used only when gated
    double r, f;     // rise and fall proportions
    double b0, b1, b2;
  };
  struct NoiseLayer {
    double depth;  // 0..1
    double rate;   // knots per unit of t
  };

  struct Uninitialised {};
  explicit WaveFn(Uninitialised) {}
  int base_level(double t, double freq, double amp, double offset, double phase) const;
  // The segmented level at cycle position p in [0, 1).
  int segmented_level(double p, double amp, double offset) const;

  Kind kind_ = Kind::segmented;
  std::uint8_t layers_ = 0;
  Segmented seg_{};
  double noise_rate_ = kDefaultNoiseRate;  // for Kind::noise
  std::array<NoiseLayer, kMaxNoiseLayers> layer_{};
  std::shared_ptr<const Callable> callable_;
};

// Options of make_segmented that are passed by name only.
struct SegmentedOptions {
  bool gate_blackout = false;
  double blackout_dmx = 0.0;  // level held in the low plateau when gated, 0..255 scale
};

// The four-segment envelope: rise, high plateau, fall, low plateau. `shape` "curved" (any case,
// or empty) gives half-sine transitions, any other name straight ones. The proportions are
// relative; negatives count as 0; all (nearly) zero gives 0.05, 0.45, 0.05, 0.45.
WaveFn make_segmented(std::string_view shape, double rise, double high, double fall, double low,
                      SegmentedOptions options = {});

// Smoothed one-dimensional value noise, `rate` knots per unit of t; ignores freq.
WaveFn make_noise(double rate = kDefaultNoiseRate);

// Mixes a share `depth` (clamped to 0..1) of make_noise(rate) into `base_fn`.
WaveFn wrap_with_noise(const WaveFn& base_fn, double depth, double rate);

// The module's building blocks, exposed for tests.
namespace waves_detail {
double fract(double x);
int to_dmx(double u, double amp, double offset);
std::array<double, 4> segments_norm(double rise, double high, double fall, double low);
double half_sine01(double x);
// to_dmx(half_sine01(x), amp, offset), to the bit, computed faster.
int curved_dmx(double x, double amp, double offset);
double rand01(double n);
double smoothstep(double x);
double value_noise_1d(double x);
}  // namespace waves_detail

}  // namespace ondula
