#include "core/tick_plan.h"

#include <fmt/format.h>

#include <atomic>
#include <map>

namespace ondula {

namespace {

std::uint64_t next_layout() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

TickPlan::TickPlan(const AttributeMap& groups, bool blobs, std::uint64_t version)
    : version_(version), layout_(next_layout()), blobs_(blobs) {
  // The per-target messages first, remembering where each path ends; the blobs' universes
  // in order, each with the targets that drive it.
  std::vector<std::size_t> path_ends;
  std::map<int, std::size_t> targets_per_universe;
  for (const AttributeGroup& group : groups) {
    Group g{group.name, targets_.size(), 0, 0};
    for (const AttributeTarget& target : group.targets) {
      if (!target.is_osc()) continue;
      Target t{.form = wire_form(target)};
      if (blobs && target.dmx) {
        t.in_blob = true;
        t.slot = static_cast<std::uint16_t>(target.dmx->slot - 1);
        t.index = static_cast<std::uint32_t>(target.dmx->universe);  // a universe until renumbered
        ++targets_per_universe[target.dmx->universe];
      } else {
        t.index = static_cast<std::uint32_t>(path_ends.size());
        paths_.append(target.path);
        path_ends.push_back(paths_.size());
      }
      targets_.push_back(t);
    }
    g.targets = targets_.size() - g.first_target;
    g.messages_end = path_ends.size();
    if (g.targets > 0) groups_.push_back(std::move(g));
  }

  universes_.resize(targets_per_universe.size());
  std::map<int, std::uint32_t> blob_of;
  std::size_t b = 0;
  for (const auto& [universe, driven] : targets_per_universe) {
    universes_[b].universe = universe;
    universes_[b].shown = shown(universes_[b], driven);
    blob_of[universe] = static_cast<std::uint32_t>(b);
    paths_.append(fmt::format("/dmx/universe/{}", universe));
    path_ends.push_back(paths_.size());
    ++b;
  }
  for (Target& t : targets_) {
    if (t.in_blob) t.index = blob_of[static_cast<int>(t.index)];
  }

  // The messages point into paths_, args_ and universes_, none of which changes size again.
  const std::size_t per_target = path_ends.size() - universes_.size();
  args_.resize(path_ends.size());
  for (std::size_t u = 0; u < universes_.size(); ++u) {
    args_[per_target + u] = OSCSender::Blob{universes_[u].levels, universes_[u].shown};
  }
  messages_.reserve(path_ends.size());
  std::size_t begin = 0;
  for (std::size_t i = 0; i < path_ends.size(); ++i) {
    messages_.push_back(
        {std::string_view(paths_).substr(begin, path_ends[i] - begin), {&args_[i], 1}});
    begin = path_ends[i];
  }
}

std::string TickPlan::shown(const UniverseBlob& blob, std::size_t driven) {
  return fmt::format("universe {}: {} slots, {} driven", blob.universe, blob.levels.size(), driven);
}

void TickPlan::clear_blob_levels() {
  for (UniverseBlob& u : universes_)
    u.levels.fill(0);
}

void TickPlan::set_level(std::size_t target, double v) {
  const Target& t = targets_[target];
  if (t.in_blob) {
    universes_[t.index].levels[t.slot] = byte_level(v);
  } else {
    write_wire_value(t.form, v, args_[t.index]);
  }
}

std::vector<OSCSender::Message> TickPlan::messages_of_first(std::size_t groups) {
  partial_args_.clear();
  if (groups == 0) return {};
  const Group& last = groups_[groups - 1];
  std::vector<OSCSender::Message> out(
      messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(last.messages_end));
  std::vector<std::size_t> driven(universes_.size(), 0);
  for (std::size_t k = 0; k < last.first_target + last.targets; ++k) {
    if (targets_[k].in_blob) ++driven[targets_[k].index];
  }
  const std::size_t per_target = messages_.size() - universes_.size();
  for (std::size_t u = 0; u < universes_.size(); ++u) {
    if (driven[u] == 0) continue;
    universes_[u].shown_part = shown(universes_[u], driven[u]);
    // An argument of its own: the full tick's names the targets of every group.
    partial_args_.push_back(OSCSender::Blob{universes_[u].levels, universes_[u].shown_part});
    out.push_back({messages_[per_target + u].address, {}});
  }
  // Arguments placed once all are in, so the spans stay where they point.
  for (std::size_t k = 0, at = out.size() - partial_args_.size(); k < partial_args_.size(); ++k)
    out[at + k].args = {&partial_args_[k], 1};
  return out;
}

}  // namespace ondula
