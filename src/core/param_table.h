#pragma once

// The table of every remote route: each parameter an operator can change and each command. The
// remote routes, the refusal ranges, the window's labels and slider ranges and the checks on
// effect values all read it, so none of them spells these facts out again. A new parameter is one
// row of kRows in param_table.cpp.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/value.h"

namespace ondula {

struct ParamRange {
  double min;
  double max;
};

enum class ParamAccess { read, write, read_write };

// Where a row lives: a global route alone, or also a key of every group's and target's parameter
// set (under /ondula/attr/{group}/{key} and /ondula/attr/{group}/{n}/{key}).
enum class ParamScope { global, group };

// What Backend does after storing a written value of the global generator, once the engine
// exists: rebuild the wave, rebuild it only while the noise layer is on, or give the engine its
// speed, amplitude, offset or phase.
enum class ParamApply { wave, noise, speed, amp, offset, phase };

struct ParamRow {
  // The global route ("/ondula/speed"); empty for a group key without one ("beats").
  std::string_view address;
  // The key in a group's parameter set, for ParamScope::group ("speed"); else empty.
  std::string_view key;
  ParamScope scope;
  // The OSC type tags of the route's arguments: "f", "i", "s", "T" (true or false), "si"; empty
  // for a command without arguments.
  std::string_view type;
  std::string_view unit;  // "Hz", "dmx", "deg", "bpm", "x", "" ...
  Value default_value;    // none for commands
  std::string_view label;
  std::string_view description;
  ParamAccess access;
  // What sliders and OSCQuery's RANGE show, and the wider range beyond which a write from outside
  // is refused. Rows that are no number have neither.
  std::optional<ParamRange> control;
  std::optional<ParamRange> accepted;

  // For a value of the global generator (global_generator()): what a write does after storing
  // it, the range a written number is clamped into (none: taken as given), and for a text the
  // words it may be, '|'-separated: a written text is lowered and one that is none of them reads
  // as the first. Other rows leave these alone.
  ParamApply apply = ParamApply::wave;
  std::optional<ParamRange> clamp = std::nullopt;
  std::string_view choices = {};

  bool readable() const { return access != ParamAccess::write; }
  bool writable() const { return access != ParamAccess::read; }
  bool is_command() const { return type.empty() || default_value.is_none(); }
  // A group key that has a global route too is a value of the global generator: Backend keeps
  // it by row (param_index), and it seeds every group's set made later.
  bool global_generator() const { return scope == ParamScope::group && !address.empty(); }
};

// Every row, in the order the documentation lists them.
std::span<const ParamRow> param_table();

// The row of a group key ("amp", "beats"), or nullptr for a key that is no parameter.
const ParamRow* find_group_param(std::string_view key);
// The row of a global route ("/ondula/master/speed"), or nullptr.
const ParamRow* find_global_param(std::string_view address);

// The row's place in param_table(), which indexes a store kept by row.
std::size_t param_index(const ParamRow& row);

// The accepted range of a group key, or nothing for keys that are not numbers or unknown.
std::optional<ParamRange> param_range(std::string_view key);

// Why `value` cannot be taken for group key `key` ("not a finite number", "outside
// -1000.0..1000.0"), or nothing when it can. A key without a range only needs a finite value.
std::optional<std::string> param_value_problem(std::string_view key, double value);

// No text value is longer: a wave name is a word, and a longer text from outside would only
// fill the store, the looks saved from it and the log.
inline constexpr std::size_t kMaxParamTextBytes = 256;
// Why `text` cannot be a parameter's value ("text of 60000 bytes, longer than 256"), or nothing.
std::optional<std::string> param_text_problem(std::string_view text);

// The addresses of a group's and a target's key: /ondula/attr/DIMMER/amp and
// /ondula/attr/DIMMER/2/amp (no '#', which OSC reserves and a URL takes for a fragment).
std::string group_param_address(std::string_view group, std::string_view key);
std::string target_param_address(std::string_view group, std::int64_t ordinal,
                                 std::string_view key);

}  // namespace ondula
