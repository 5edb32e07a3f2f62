// Backend: the masters, the tempo, tap tempo and Link.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/console.h"
#include "core/backend.h"

namespace ondula {
namespace {

// `value` as a real that is a number (infinities count: a master clamps them).
double number_or_throw(const Value& value, std::string_view what) {
  const std::optional<double> d = value.try_real();
  if (!d || std::isnan(*d)) {
    throw std::invalid_argument(fmt::format("{} must be a number, not {}", what, value.repr()));
  }
  return *d;
}

// The window's Link listener, after the "[Link] Peers" line every run prints and the changes the
// session makes to the show's state.
LinkListener with_peer_lines(ChangeHub& changes, LinkListener listener) {
  return {.peers =
              [&changes, peers = std::move(listener.peers)](std::size_t n) {
                console_line(fmt::format("[Link] Peers: {}", n));
                changes.publish("/ondula/link/peers", static_cast<std::int64_t>(n),
                                ChangeOrigin::link);
                if (peers) peers(n);
              },
          .tempo =
              [&changes, tempo = std::move(listener.tempo)](double bpm) {
                // Link calls this on its own thread, for a tempo set here too; the hub keeps
                // the latest value, so that costs a subscriber nothing.
                changes.publish("/ondula/bpm", bpm, ChangeOrigin::link);
                if (tempo) tempo(bpm);
              }};
}

}  // namespace

BeatClock& Backend::beats() const {
  Lock lock(mutex_);
  if (!beat_clock_) {
    beat_clock_ = make_link_beat_clock(clock_);
    beat_clock_->set_listener(with_peer_lines(changes_, {}));
  }
  return *beat_clock_;
}

void Backend::set_master_speed(const Value& factor) {
  const double speed = std::clamp(number_or_throw(factor, "master speed"), 0.0, kMaxMasterSpeed);
  Lock lock(mutex_);
  // The new line starts where the old one is now: every free group goes on from its position.
  const double t = viz_now();
  warp_w0_ += master_speed_ * (t - warp_t0_);
  warp_t0_ = t;
  master_speed_ = speed;
  changes_.publish("/ondula/master/speed", speed);
}

void Backend::set_master_size(const Value& factor) {
  const double size = std::clamp(number_or_throw(factor, "master size"), 0.0, 1.0);
  Lock lock(mutex_);
  master_size_ = size;
  changes_.publish("/ondula/master/size", size);
}

void Backend::set_bpm(const Value& bpm) {
  const std::optional<double> d = bpm.try_real();
  if (!d || !(*d >= BeatClock::kMinBpm && *d <= BeatClock::kMaxBpm)) {
    throw std::invalid_argument(fmt::format("the tempo must be a number from {} to {} BPM, not {}",
                                            BeatClock::kMinBpm, BeatClock::kMaxBpm, bpm.repr()));
  }
  beats().set_tempo(*d, clock_->monotonic());
  changes_.publish("/ondula/bpm", *d);
}

std::optional<double> Backend::tap_tempo() {
  const double now = clock_->monotonic();
  std::optional<double> tempo;
  {
    Lock lock(mutex_);
    tempo = tap_tempo_.tap(now);
  }
  if (!tempo) return std::nullopt;
  // Taps faster than the range allows set its fastest tempo; slower than the range cannot happen
  // within a series, which a 2 s pause ends.
  const double bpm = std::clamp(*tempo, BeatClock::kMinBpm, BeatClock::kMaxBpm);
  beats().set_tempo(bpm, now);
  beats().align_beat(now);
  changes_.publish("/ondula/bpm", bpm, ChangeOrigin::tap);
  return bpm;
}

void Backend::set_link_enabled(bool on) {
  beats().enable_link(on);
  changes_.publish("/ondula/link", on);
  if (!on) {
    console_line("[Link] Disabled.");
    return;
  }
  console_line("[Link] Enabled: tempo and beat follow the session.");
  if (!network_interface_up()) {
    console_line("[Link] WARN: no network interface is up; the beat runs here alone until one is.");
  }
}

// Does not make the beat clock: one not made yet has never joined anything.
std::size_t Backend::link_peers() const {
  Lock lock(mutex_);
  return beat_clock_ ? beat_clock_->link_peers() : 0;
}

double Backend::beat_now() const {
  return beats().capture(clock_->monotonic()).beat;
}

void Backend::set_link_listener(LinkListener listener) {
  beats().set_listener(with_peer_lines(changes_, std::move(listener)));
}

}  // namespace ondula
