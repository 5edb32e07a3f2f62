#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/param_set.h"
#include "model/value_form.h"

namespace ondula {

// One target of an attribute group: an OSC address ("osc") or a DMX channel ("dmx"). Only OSC
// targets are evaluated, published and shown; DMX targets are stored and counted as entries.
struct AttributeTarget {
  std::string type;     // "osc" or "dmx"
  std::string path;     // OSC address, for "osc"
  std::int64_t ch = 0;  // channel, for "dmx"
  std::string uid;      // NAME#n for OSC targets, NAME#DMXc for DMX targets
  // How the level goes on the wire; none: the path rules of the publishing tick.
  std::optional<ValueForm> form;
  // The universe and slot of a target made from a template with {u} and {slot}: such targets go
  // out together as one blob per universe when the output asks for blobs.
  std::optional<DmxSlot> dmx;

  // Asked of every target of every tick: a comparison the compiler writes out in place.
  bool is_osc() const { return std::string_view(type) == std::string_view("osc"); }
  friend bool operator==(const AttributeTarget&, const AttributeTarget&) = default;
};

struct AttributeGroup {
  std::string name;  // trimmed, upper case
  std::vector<AttributeTarget> targets;
  friend bool operator==(const AttributeGroup&, const AttributeGroup&) = default;
};

// Groups in the order they were first inserted; every consumer iterates in this order.
using AttributeMap = std::vector<AttributeGroup>;

// A target record as it arrives from outside (an effect file, a caller): keys such as "type",
// "path", "uid" and "ch" with values stored as they came.
using TargetRecord = ParamSet;

// The input of Backend::set_attributes: group name -> list of target records, or none.
using AttributeInput =
    std::vector<std::pair<std::string, std::optional<std::vector<TargetRecord>>>>;

const AttributeGroup* find_group(const AttributeMap& map, std::string_view name);
std::size_t osc_target_count(const AttributeGroup& group);

// Group name as stored: trimmed and upper-cased.
std::string normalize_group_name(std::string_view name);

// A reference to a group ("DIMMER") or to one of its targets ("DIMMER#3"), trimmed and
// upper-cased. `ordinal` is set only when the text after the first "#" is a whole number.
struct AttrRef {
  std::string group;
  std::optional<std::int64_t> ordinal;
};
AttrRef parse_attr_ref(std::string_view reference);

}  // namespace ondula
