#pragma once

// Read-only nodes whose values the web server samples on its own timer instead of taking them
// from the change hub: each group's live level, which changes every tick, and the status line's
// output rate and last warning. A value goes to a listener only when it changed.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/level_tap.h"
#include "model/value.h"

namespace ondula {
class Backend;
}

namespace ondula::web {

struct LiveNode {
  std::string_view name;  // the last segment of its path
  std::string_view type;  // "f" or "s"
  std::string_view unit;
  std::optional<std::pair<double, double>> range;
  std::string_view description;
};

// Under each group: /ondula/attr/GROUP/level.
inline constexpr std::string_view kLevelKey = "level";
const LiveNode& level_node();
// Under /ondula/status.
inline constexpr std::string_view kStatusPath = "/ondula/status";
inline constexpr std::string_view kOutRatePath = "/ondula/status/out_rate";
inline constexpr std::string_view kWarningPath = "/ondula/status/warning";
const std::vector<LiveNode>& status_nodes();

std::string level_path(std::string_view group);
// The group a level path names ("/ondula/attr/DIMMER/level" -> "DIMMER"), or nothing.
std::optional<std::string_view> level_group(std::string_view path);
bool is_live_path(std::string_view path);

// TYPE, ACCESS, RANGE, UNIT and DESCRIPTION of a live node, each after a comma; no VALUE.
void append_live_attributes(std::string& out, const LiveNode& node);
// `value` as the node's VALUE array ("[0.5]"); false when it has no such form.
bool append_live_value(std::string& out, const LiveNode& node, const Value& value);
// The node's value as one OSC message, for a listener.
std::vector<std::uint8_t> encode_live_value(std::string_view path, const Value& value);

// Each group's level in a frame of the output: the highest of its targets, as the wire carried
// them (a blacked-out dimmer reads 0). By level path.
std::map<std::string, Value, std::less<>> group_levels(const LevelTap::Frame& frame);

// The output's rate as the status strip shows it: ticks counted over at least `kWindow`, so
// one late tick does not make the figure jump. Fed the output's tick count and the time.
class RateMeter {
 public:
  static constexpr std::chrono::milliseconds kWindow{400};
  // Ticks per second, rounded to 0.1; 0 until two samples a window apart.
  double sample(std::uint64_t ticks, std::chrono::steady_clock::time_point now);
  // The output stopped: the next count starts a new window.
  void reset() {
    base_.reset();
    rate_ = 0.0;
  }

 private:
  std::optional<std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> base_;
  double rate_ = 0.0;
};

// The last value sent on each live path, so a listener gets a value only when it changed.
class LiveChanges {
 public:
  // Whether `value` differs from what `path` carried last; remembers it.
  bool changed(const std::string& path, const Value& value);
  // Nobody listens any more: the next listener starts afresh.
  void forget() { sent_.clear(); }

 private:
  std::map<std::string, Value, std::less<>> sent_;
};

// The status nodes' values now, by path: the output's rate and the last warning.
std::map<std::string, Value, std::less<>> capture_status_values(Backend& backend, RateMeter& rate);
// Every live node's value now, by path: each group's level from the output's last frame (and a
// request for the next one), and the status nodes'.
std::map<std::string, Value, std::less<>> capture_live_values(Backend& backend, RateMeter& rate);

}  // namespace ondula::web
