#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/clock.h"

namespace ondula {

// The beat timeline as one capture saw it: a straight line from time (seconds on the Clock the
// beat clock was made with) to beats, good until the tempo or the session changes.
struct BeatTimeline {
  double bpm = 120.0;
  double at = 0.0;    // the time the capture was asked for
  double beat = 0.0;  // the beat at `at`

  double beat_at(double t) const { return beat + (t - at) * bpm / 60.0; }
};

// What the beat clock tells from its own thread.
struct LinkListener {
  std::function<void(std::size_t peers)> peers;  // the number of peers in the session changed
  std::function<void(double bpm)> tempo;         // the tempo changed (here or in the session)
};

// The one musical clock: a tempo and a beat that runs at it, shared with the Link session of the
// local network while Link is on. Link off is the same timeline running here alone, so every
// caller reads the beat the same way in both states.
//
// Thread rules: every operation may be called from any thread. The listener runs on Link's own
// thread and must not block; setting a listener waits for a call of the old one to end, so its
// owner may go once set_listener({}) has returned.
class BeatClock {
 public:
  // Tempi an operator may set. The session may run at others (Link allows 20 to 999 BPM); the
  // beat then follows it all the same.
  static constexpr double kMinBpm = 20.0;
  static constexpr double kMaxBpm = 300.0;
  static constexpr double kDefaultBpm = 120.0;
  // Beats of a bar: the quantum whose phase the session aligns, and the one the beat light
  // counts.
  static constexpr double kBarBeats = 4.0;
  // Beats are read phase-aligned over this many beats, so every cycle length that divides it
  // (0.25 to 16 beats) meets every peer's in phase, not only those that divide a bar.
  static constexpr double kPhraseBeats = 16.0;

  virtual ~BeatClock() = default;

  // The tempo and the beat at time `at`; reads no clock.
  virtual BeatTimeline capture(double at) const = 0;
  // The tempo from time `at` on; the beat goes on from where it is, without a jump. In a session
  // it becomes the session's tempo. The caller keeps it within kMinBpm..kMaxBpm.
  virtual void set_tempo(double bpm, double at) = 0;
  // Puts the nearest whole beat at time `at` (the beat moves by half a beat at most). In a
  // session with peers the session's phase stays as it is.
  virtual void align_beat(double at) = 0;

  virtual void enable_link(bool on) = 0;
  virtual bool link_enabled() const = 0;
  virtual std::size_t link_peers() const = 0;
  virtual void set_listener(LinkListener listener) = 0;
};

// The beat clock behind Ableton Link, reading time from `clock`, Link disabled (no socket is
// opened until enable_link(true)).
std::unique_ptr<BeatClock> make_link_beat_clock(std::shared_ptr<Clock> clock,
                                                double bpm = BeatClock::kDefaultBpm);

// Whether an IPv4 interface is up: what Link needs to find peers (loopback counts, as Link uses
// it too).
bool network_interface_up();

}  // namespace ondula
