#include "web/live_nodes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/console_warning.h"
#include "core/backend.h"
#include "osc/encoder.h"
#include "web/json_text.h"

namespace ondula::web {
namespace {

constexpr std::string_view kAttrPrefix = "/ondula/attr/";

}  // namespace

const LiveNode& level_node() {
  static const LiveNode kNode{kLevelKey, "f", "", std::pair{0.0, 1.0},
                              "The group's level as the output sent it last: the highest of its "
                              "targets. Read-only; listeners get it at most 20 times a second, "
                              "when it changes."};
  return kNode;
}

const std::vector<LiveNode>& status_nodes() {
  static const std::vector<LiveNode> kNodes{
      {kOutRatePath.substr(kStatusPath.size() + 1), "f", "Hz", std::nullopt,
       "Output ticks sent per second, measured; 0 while the output is stopped. Read-only."},
      {kWarningPath.substr(kStatusPath.size() + 1), "s", "", std::nullopt,
       "The last warning or error line the program printed; empty before the first. "
       "Read-only."},
  };
  return kNodes;
}

std::string level_path(std::string_view group) {
  return fmt::format("{}{}/{}", kAttrPrefix, group, kLevelKey);
}

std::optional<std::string_view> level_group(std::string_view path) {
  if (!path.starts_with(kAttrPrefix)) return std::nullopt;
  path.remove_prefix(kAttrPrefix.size());
  const std::size_t slash = path.find('/');
  if (slash == 0 || slash == std::string_view::npos || path.substr(slash + 1) != kLevelKey)
    return std::nullopt;
  return path.substr(0, slash);
}

bool is_live_path(std::string_view path) {
  return path == kOutRatePath || path == kWarningPath || level_group(path).has_value();
}

void append_live_attributes(std::string& out, const LiveNode& node) {
  out += ",\"TYPE\":";
  append_json_string(out, node.type);
  out += ",\"ACCESS\":1";
  if (node.range) {
    out += ",\"RANGE\":[{\"MIN\":";
    append_json_number(out, node.range->first);
    out += ",\"MAX\":";
    append_json_number(out, node.range->second);
    out += "}]";
  }
  if (!node.unit.empty()) {
    out += ",\"UNIT\":[";
    append_json_string(out, node.unit);
    out += ']';
  }
  out += ",\"DESCRIPTION\":";
  append_json_string(out, node.description);
}

bool append_live_value(std::string& out, const LiveNode& node, const Value& value) {
  if (node.type == "s") {
    if (value.is_none()) return false;
    out += '[';
    append_json_string(out, value.to_text());
    out += ']';
    return true;
  }
  const std::optional<double> v = value.try_real();
  if (!v || !std::isfinite(*v)) return false;
  out += '[';
  fmt::format_to(std::back_inserter(out), "{}", static_cast<float>(*v));
  out += ']';
  return true;
}

std::vector<std::uint8_t> encode_live_value(std::string_view path, const Value& value) {
  std::vector<std::uint8_t> bytes;
  if (value.is_text()) {
    const std::string text = value.to_text();
    osc::encode_text_message(path, std::span(&text, 1), bytes);
  } else {
    const double v = value.try_real().value_or(0.0);
    // Levels are 0..1 and rates small: every one has a float32 form.
    osc::encode_message(path, std::span(&v, 1), bytes);
  }
  return bytes;
}

std::map<std::string, Value, std::less<>> group_levels(const LevelTap::Frame& frame) {
  std::map<std::string, Value, std::less<>> levels;
  for (const LevelTap::Group& group : frame.groups) {
    float highest = 0.0f;
    const std::size_t end = std::min(group.first + group.targets, frame.levels.size());
    for (std::size_t i = group.first; i < end; ++i)
      highest = std::max(highest, frame.levels[i]);
    levels.insert_or_assign(level_path(group.name), Value(static_cast<double>(highest)));
  }
  return levels;
}

double RateMeter::sample(std::uint64_t ticks, std::chrono::steady_clock::time_point now) {
  if (!base_ || ticks < base_->first) {
    // The first sample, or the count started again (a new output).
    base_ = {ticks, now};
    return rate_;
  }
  const std::chrono::duration<double> elapsed = now - base_->second;
  if (elapsed < kWindow) return rate_;
  rate_ = std::round(static_cast<double>(ticks - base_->first) / elapsed.count() * 10.0) / 10.0;
  base_ = {ticks, now};
  return rate_;
}

bool LiveChanges::changed(const std::string& path, const Value& value) {
  const auto [at, added] = sent_.try_emplace(path, value);
  if (added) return true;
  if (at->second == value) return false;
  at->second = value;
  return true;
}

std::map<std::string, Value, std::less<>> capture_status_values(Backend& backend, RateMeter& rate) {
  std::map<std::string, Value, std::less<>> values;
  double ticks_per_s = 0.0;
  if (backend.output_running()) {
    const OutputCounters counters = backend.output_counters();
    ticks_per_s = rate.sample(counters.ticks, std::chrono::steady_clock::now());
    // Before the meter's first window: the last period's figure.
    if (ticks_per_s == 0.0 && counters.last_period_s > 0.0)
      ticks_per_s = std::round(10.0 / counters.last_period_s) / 10.0;
  } else {
    rate.reset();
  }
  values.insert_or_assign(std::string(kOutRatePath), Value(ticks_per_s));
  values.insert_or_assign(std::string(kWarningPath), Value(last_console_warning().line));
  return values;
}

std::map<std::string, Value, std::less<>> capture_live_values(Backend& backend, RateMeter& rate) {
  std::map<std::string, Value, std::less<>> values = capture_status_values(backend, rate);
  if (const auto frame = backend.level_tap().take()) values.merge(group_levels(*frame));
  return values;
}

}  // namespace ondula::web
