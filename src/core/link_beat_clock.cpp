// The beat clock behind Ableton Link. The only file that includes Link: it costs some 14 s to
// compile, and nothing else needs to know it is there.
#include <ableton/Link.hpp>
#include <ableton/platforms/posix/ScanIpIfAddrs.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

#include "core/beat_clock.h"

namespace ondula {
namespace {

using Micros = std::chrono::microseconds;

Micros to_micros(double seconds) {
  return Micros(std::llround(seconds * 1e6));
}

// BasicLink default-constructs its clock and copies that one wherever it needs one, so the Clock
// to read reaches the default constructor through this slot: filled only while this thread
// constructs a Link.
thread_local const Clock* constructing_source = nullptr;

// Link's clock, reading Ondula's: the beat then lives on the same time line as the time base,
// and tests step it with a ManualClock. Copies share the source, which outlives the Link.
class SourceClock {
 public:
  SourceClock() : source_(constructing_source) {}
  Micros micros() const { return to_micros(source_->monotonic()); }

 private:
  const Clock* source_;
};

// Fills the slot for the constructor of the members declared after it; empties it when the
// constructor is done, or has thrown.
class SourceSlot {
 public:
  explicit SourceSlot(const Clock* clock) { constructing_source = clock; }
  ~SourceSlot() { constructing_source = nullptr; }
  SourceSlot(const SourceSlot&) = delete;
  SourceSlot& operator=(const SourceSlot&) = delete;
};

class LinkBeatClock final : public BeatClock {
 public:
  LinkBeatClock(std::shared_ptr<Clock> clock, double bpm)
      : clock_(std::move(clock)), slot_(std::in_place, clock_.get()), link_(bpm) {
    slot_.reset();
    link_.setNumPeersCallback([this](std::size_t peers) {
      std::lock_guard lock(listener_mutex_);
      if (listener_.peers) listener_.peers(peers);
    });
    link_.setTempoCallback([this](double tempo) {
      std::lock_guard lock(listener_mutex_);
      if (listener_.tempo) listener_.tempo(tempo);
    });
  }

  BeatTimeline capture(double at) const override {
    const SessionState state = current();
    return {state.tempo(), at, state.beatAtTime(to_micros(at), kPhraseBeats)};
  }

  void set_tempo(double bpm, double at) override {
    std::lock_guard lock(state_mutex_);
    SessionState state = current_locked();
    state.setTempo(bpm, to_micros(at));
    commit_locked(state);
  }

  void align_beat(double at) override {
    std::lock_guard lock(state_mutex_);
    SessionState state = current_locked();
    const Micros when = to_micros(at);
    state.requestBeatAtTime(std::round(state.beatAtTime(when, kBarBeats)), when, kBarBeats);
    commit_locked(state);
  }

  void enable_link(bool on) override {
    std::lock_guard lock(state_mutex_);
    link_.enable(on);
    // Peers may change the session from now on, so Link's view is the one to read. Link has
    // the last state committed here queued before the enabling, and starts the session from it.
    own_state_.reset();
  }

  bool link_enabled() const override { return link_.isEnabled(); }
  std::size_t link_peers() const override { return link_.numPeers(); }

  void set_listener(LinkListener listener) override {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
  }

 private:
  using Link = ableton::BasicLink<SourceClock>;
  using SessionState = Link::SessionState;

  SessionState current() const {
    std::lock_guard lock(state_mutex_);
    return current_locked();
  }

  SessionState current_locked() const {
    return own_state_ ? *own_state_ : link_.captureAppSessionState();
  }

  void commit_locked(const SessionState& state) {
    link_.commitAppSessionState(state);
    if (!link_.isEnabled()) own_state_ = state;
  }

  // Read by Link's threads until link_ is gone, so declared before it.
  const std::shared_ptr<Clock> clock_;
  std::optional<SourceSlot> slot_;
  // Guards listener_. Taken on Link's thread inside Link's own callback lock, and by
  // set_listener; nothing calls into Link while holding it.
  std::mutex listener_mutex_;
  LinkListener listener_;
  // Guards own_state_ and makes each change a whole read-change-commit. Held while calling into
  // Link, whose own locks nest inside it; never taken on Link's threads nor under listener_mutex_.
  mutable std::mutex state_mutex_;
  // While Link is off only this object changes the timeline, so the state it committed last is
  // the truth. Link's own view lags it: Link applies a commit on its thread and then writes its
  // result back over what captureAppSessionState returns, so right after a second change it may
  // briefly show the first one again. Empty while Link is on, and until the first change.
  std::optional<SessionState> own_state_;
  // Last: destroyed first, which ends Link's threads while everything they use still lives.
  Link link_;
};

}  // namespace

std::unique_ptr<BeatClock> make_link_beat_clock(std::shared_ptr<Clock> clock, double bpm) {
  return std::make_unique<LinkBeatClock>(std::move(clock), bpm);
}

bool network_interface_up() {
  // Link 3.0 finds its peers over IPv4 only.
  const auto addresses = ableton::platforms::posix::ScanIpIfAddrs()();
  return std::any_of(addresses.begin(), addresses.end(),
                     [](const auto& address) { return address.is_v4(); });
}

}  // namespace ondula
