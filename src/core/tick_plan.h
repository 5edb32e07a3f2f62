#pragma once

// What the publishing tick sends for a set of attribute groups, worked out once for as long as
// the groups stay as they are: one message per OSC target, in group and target order, with its
// path and how its level is written; with universe blobs, the targets on DMX slots go instead
// into one blob per universe, in universe order, after the other messages. A tick then only
// evaluates the levels and writes them in, and the sender sees the same messages tick after tick.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/wire_value.h"
#include "model/attributes.h"
#include "osc/osc_out.h"

namespace ondula {

class TickPlan {
 public:
  struct Group {
    std::string name;
    std::size_t first_target = 0;  // into the plan's targets, counted over OSC targets only
    std::size_t targets = 0;       // the group's OSC targets; a group without any is left out
    std::size_t messages_end = 0;  // its last per-target message, plus one
  };

  // `version` names the state of the groups the plan is made for; `blobs`: targets on DMX slots
  // go out as universe blobs.
  TickPlan(const AttributeMap& groups, bool blobs, std::uint64_t version);
  TickPlan(const TickPlan&) = delete;
  TickPlan& operator=(const TickPlan&) = delete;

  std::uint64_t version() const { return version_; }
  // Names this plan's messages (addresses and argument kinds) among every plan of the process,
  // for the sender, which then only writes their values over the last tick's datagrams.
  std::uint64_t layout() const { return layout_; }
  bool blobs() const { return blobs_; }
  const std::vector<Group>& groups() const { return groups_; }

  // Every blob's levels back to 0: a tick writes the slots its targets drive.
  void clear_blob_levels();
  // Writes the level 0..1 of OSC target `target` (counted over all groups). Two targets on one
  // slot: the later one's level stands, as a controller would take the later of two messages.
  void set_level(std::size_t target, double v);
  // The levels of the group being evaluated, kept between ticks.
  std::vector<double>& levels() { return levels_; }

  // The tick's messages once every group has written its levels.
  std::span<const OSCSender::Message> messages() const { return messages_; }
  // The messages when only the first `groups` groups have: theirs, then the blobs of the
  // universes they drive. Valid until the next call.
  std::vector<OSCSender::Message> messages_of_first(std::size_t groups);

 private:
  // A target goes out as message `index`, or into slot `slot` of blob `index`.
  struct Target {
    WireForm form = WireForm::level01;
    bool in_blob = false;
    std::uint16_t slot = 0;
    std::uint32_t index = 0;
  };
  struct UniverseBlob {
    int universe = 0;
    std::array<std::uint8_t, DmxSlot::kSlots> levels{};
    std::string shown;       // what its console line says with every group's targets
    std::string shown_part;  // the same for the groups a partial tick got through
  };

  static std::string shown(const UniverseBlob& blob, std::size_t driven);

  std::uint64_t version_;
  std::uint64_t layout_;
  bool blobs_;
  std::vector<Group> groups_;
  std::vector<Target> targets_;
  std::vector<UniverseBlob> universes_;  // sized once: the messages point into it
  std::string paths_;
  std::vector<OSCSender::Arg> args_;  // one per message
  std::vector<OSCSender::Message> messages_;
  std::vector<OSCSender::Arg> partial_args_;  // the blobs of messages_of_first's answer
  std::vector<double> levels_;
};

}  // namespace ondula
