#include "core/param_table.h"

#include <cmath>
#include <limits>
#include <vector>

#include "base/number_format.h"

namespace ondula {
namespace {

using enum ParamAccess;
using enum ParamScope;

// A share of something (of a cycle, of full level): what a written global value is clamped into.
constexpr ParamRange kShare{0.0, 1.0};

// A row is the one place to add a parameter: its route, its ranges, its default and, for a value
// of the global generator, what a write does, which Backend::write reads from here.
//
// Accepted ranges are wide on purpose: anything an operator might mean stays allowed, while a
// NaN speed (a group blacked out) or an amplitude of -1e308 (a group full) is refused. Levels are
// 0..255 and proportions 0..1 in normal use; ten times that and more is a mistake.
const std::vector<ParamRow>& rows() {
  static const std::vector<ParamRow> kRows = {
      // --- The generator: global values, and every group's and target's keys ----------------
      {"/ondula/wave", "wave", group, "s", "", Value("curved"),
       "Shape:", "The wave's shape: curved or linear.", read_write, std::nullopt, std::nullopt,
       ParamApply::wave, std::nullopt, "curved|linear"},
      {"/ondula/speed", "speed", group, "f", "Hz", Value(1.0), "Speed",
       "Cycles per second of a group that runs free.", read_write, ParamRange{0.01, 5.0},
       ParamRange{-1000.0, 1000.0}, ParamApply::speed},
      {"/ondula/amp", "amp", group, "f", "dmx", Value(127.5), "Amplitude",
       "The swing around the offset, on the 0-255 level scale.", read_write, ParamRange{0.0, 255.0},
       ParamRange{-2550.0, 2550.0}, ParamApply::amp},
      {"/ondula/offset", "offset", group, "f", "dmx", Value(127.5), "Offset",
       "The level the wave swings around, on the 0-255 level scale.", read_write,
       ParamRange{0.0, 255.0}, ParamRange{-2550.0, 2550.0}, ParamApply::offset},
      {"/ondula/env/rise", "env_rise", group, "f", "", Value(1.0), "Rise",
       "The rising part's share of the cycle's envelope.", read_write, ParamRange{0.0, 1.0},
       ParamRange{-1e6, 1e6}, ParamApply::wave, kShare},
      {"/ondula/env/high", "env_high", group, "f", "", Value(0.0), "High",
       "The high plateau's share of the cycle's envelope.", read_write, ParamRange{0.0, 1.0},
       ParamRange{-1e6, 1e6}, ParamApply::wave, kShare},
      {"/ondula/env/fall", "env_fall", group, "f", "", Value(1.0), "Fall",
       "The falling part's share of the cycle's envelope.", read_write, ParamRange{0.0, 1.0},
       ParamRange{-1e6, 1e6}, ParamApply::wave, kShare},
      {"/ondula/env/low", "env_low", group, "f", "", Value(0.0), "Low",
       "The low plateau's share of the cycle's envelope.", read_write, ParamRange{0.0, 1.0},
       ParamRange{-1e6, 1e6}, ParamApply::wave, kShare},
      {"/ondula/gate", "gate_blackout", group, "T", "", Value(false), "Bottom alteration (gate)",
       "Holds the low plateau at the bottom peak level.", read_write, std::nullopt, std::nullopt},
      {"/ondula/blackout", "blackout", group, "f", "", Value(0.0), "Bottom Peak level",
       "The gate's low level, 0-1 of full (a value above 1 is read as a 0-255 level).", read_write,
       ParamRange{0.0, 1.0}, ParamRange{-10.0, 10.0}, ParamApply::wave, kShare},
      {"/ondula/noiser/enabled", "noiser_enabled", group, "T", "", Value(false), "Noiser",
       "Adds a noise layer to the wave.", read_write, std::nullopt, std::nullopt},
      {"/ondula/noiser/depth", "noiser_depth", group, "f", "", Value(0.0), "Noiser Amplitude",
       "The noise layer's depth, 0-1 of the swing.", read_write, ParamRange{0.0, 1.0},
       ParamRange{-10.0, 10.0}, ParamApply::noise, kShare},
      {"/ondula/noiser/rate", "noiser_rate", group, "f", "Hz", Value(8.0),
       "Noiser Fr\u00e9quence (Hz)", "How often the noise layer changes, per second.", read_write,
       ParamRange{0.1, 30.0}, ParamRange{-1e4, 1e4}, ParamApply::noise,
       ParamRange{0.01, std::numeric_limits<double>::infinity()}},
      {"/ondula/phase/spread", "phase_spread", group, "f", "", Value(0.0), "Phase spread (0..1)",
       "Shares this part of one cycle among a group's targets, by their place in it.", read_write,
       ParamRange{0.0, 1.0}, ParamRange{-1e4, 1e4}, ParamApply::phase, kShare},
      {"/ondula/phase/offset", "phase_offset_deg", group, "f", "deg", Value(0.0),
       "Phase offset (\u00b0)", "Moves the cycle by this angle.", read_write,
       ParamRange{-360.0, 360.0}, ParamRange{-1e7, 1e7}, ParamApply::phase},
      {"", "beats", group, "f", "beats", Value(0.0), "Beats",
       "A cycle's length in beats of the tempo; 0 runs free on the speed.", read_write,
       ParamRange{0.0, 16.0}, ParamRange{0.0, 1e6}},
      // The window's spread over a selection, kept so the slider reads it back. The evaluation
      // ignores it: the targets carry the spread as their phase offsets.
      {"", "phase_spread_selection", group, "f", "", Value(0.0), "Phase spread (0..1)",
       "The spread last shared over a selection in the window.", read_write, ParamRange{0.0, 1.0},
       ParamRange{-1e4, 1e4}},

      // --- Masters, tempo and Link -----------------------------------------------------------
      {"/ondula/master/speed", "", global, "f", "x", Value(1.0), "Master speed",
       "Multiplies the speed of every group that runs free.", read_write, ParamRange{0.0, 4.0},
       ParamRange{0.0, 4.0}},
      {"/ondula/master/size", "", global, "f", "x", Value(1.0), "Master size",
       "Scales every group's swing around its offset.", read_write, ParamRange{0.0, 1.0},
       ParamRange{0.0, 1.0}},
      {"/ondula/bpm", "", global, "f", "bpm", Value(120.0), "BPM",
       "The tempo of every group in beat mode.", read_write, ParamRange{20.0, 300.0},
       ParamRange{20.0, 300.0}},
      {"/ondula/link", "", global, "T", "", Value(false), "Link",
       "Follows the Ableton Link session of the local network.", read_write, std::nullopt,
       std::nullopt},
      {"/ondula/link/peers", "", global, "i", "", Value(std::int64_t{0}), "Link peers",
       "How many peers the Link session has.", read, std::nullopt, std::nullopt},
      {"/ondula/tap", "", global, "", "", Value(), "Tap",
       "One tap of tap tempo; a few on the beat set the tempo.", write, std::nullopt, std::nullopt},

      // --- Intensity master, blackout and fades ------------------------------------------------
      {"/ondula/master/intensity", "", global, "f", "x", Value(1.0), "Master intensity",
       "Scales the level of every intensity group, and nothing else.", read_write,
       ParamRange{0.0, 1.0}, ParamRange{0.0, 1.0}},
      {"/ondula/master/blackout", "", global, "i", "", Value(std::int64_t{0}), "Blackout",
       "1 puts every intensity group at 0 while everything else keeps moving, 0 lifts it; no "
       "value toggles it. Not the gate's /ondula/blackout.",
       read_write, std::nullopt, std::nullopt},
      {"", "intensity", group, "T", "", Value(false), "Intensity",
       "Marks a group as intensity, as a DIMMER or INTENSITY group or one whose paths carry the "
       "INTENSITY family is: the intensity master and the blackout act on it.",
       read_write, std::nullopt, std::nullopt},
      {"/ondula/effect/fade", "", global, "f", "s", Value(0.0), "Fade (s)",
       "The fade of a recall that names none: over it every target goes from what it played to "
       "what the look plays. 0 jumps.",
       read_write, ParamRange{0.0, 10.0}, ParamRange{0.0, 3600.0}},

      // --- Start and stop ----------------------------------------------------------------------
      {"/ondula/running", "", global, "T", "", Value(false), "Running",
       "Whether the time base runs (Start) or stands (Stop).", read, std::nullopt, std::nullopt},
      {"/ondula/start", "", global, "", "", Value(), "Start", "Starts the generator.", write,
       std::nullopt, std::nullopt},
      {"/ondula/stop", "", global, "", "", Value(), "Stop",
       "Stops the time base; the frozen values go on being sent.", write, std::nullopt,
       std::nullopt},

      // --- Output ------------------------------------------------------------------------------
      {"/ondula/out/target", "", global, "si", "", Value("127.0.0.1:7000"), "Output target",
       "Where the output goes: a host and a port.", read_write, std::nullopt, std::nullopt},
      // Several destinations: every tick goes to each, in its own form.
      {"/ondula/out/destinations", "", global, "s", "", Value("127.0.0.1:7000"), "Destinations",
       "Where every tick goes, first to last: HOST:PORT, with ,message ,bundle or ,blob for a "
       "form of its own.",
       read, std::nullopt, std::nullopt},
      {"/ondula/out/add", "", global, "si", "", Value(), "Add destination",
       "Adds a destination (at most 8); a third argument, s message, bundle or blob, gives it a "
       "form of its own. A destination already there takes the new form.",
       write, std::nullopt, std::nullopt},
      {"/ondula/out/remove", "", global, "si", "", Value(), "Remove destination",
       "Removes the destination at this host and port; the last one stays.", write, std::nullopt,
       std::nullopt},
      {"/ondula/out/list", "", global, "", "", Value(), "List destinations",
       "Prints the destinations, and sends them back to the asker as one message "
       "/ondula/out/list with a string HOST:PORT[,FORM] per destination.",
       write, std::nullopt, std::nullopt},
      {"/ondula/out/enabled", "", global, "T", "", Value(true), "Output",
       "Whether the output sends.", read, std::nullopt, std::nullopt},
      {"/ondula/out/rate", "", global, "f", "Hz", Value(20.0), "Rate", "Output ticks per second.",
       read, ParamRange{1.0, 200.0}, ParamRange{1.0, 200.0}},
      {"/ondula/out/targets", "", global, "T", "", Value(true), "Targets",
       "Whether the running output has targets to send to (false: it sends nothing).", read,
       std::nullopt, std::nullopt},
      {"/ondula/out/burst", "", global, "i", "", Value(std::int64_t{64}), "Burst",
       "Datagrams a slice of a tick; 0 sends a whole tick in one burst.", read, std::nullopt,
       std::nullopt},
      {"/ondula/out/bundle", "", global, "T", "", Value(false), "Bundles",
       "Whether a tick's messages leave in OSC bundles.", read, std::nullopt, std::nullopt},
      {"/ondula/out/bundle_bytes", "", global, "i", "", Value(std::int64_t{1472}), "Bundle bytes",
       "The largest datagram of a bundle.", read, std::nullopt, std::nullopt},
      {"/ondula/out/quiet", "", global, "T", "", Value(false), "Quiet output",
       "Whether the per-message lines are left out.", read, std::nullopt, std::nullopt},
      {"/ondula/out/blob", "", global, "T", "", Value(false), "Universe blobs",
       "Whether targets with a universe and slot leave as one blob per universe.", read,
       std::nullopt, std::nullopt},

      // --- Remote control ------------------------------------------------------------------------
      {"/ondula/remote/enabled", "", global, "T", "", Value(true), "Remote control",
       "Whether remote control listens.", read, std::nullopt, std::nullopt},
      {"/ondula/remote/port", "", global, "i", "", Value(std::int64_t{8000}), "In Port",
       "The port remote control listens on.", read, std::nullopt, std::nullopt},
      {"/ondula/remote/status", "", global, "s", "", Value("off (not started)"), "Remote",
       "Whether remote control listens, and on which port, or why not.", read, std::nullopt,
       std::nullopt},

      // --- Feedback to controllers ---------------------------------------------------------------
      {"/ondula/feedback", "", global, "s", "", Value(""), "Feedback",
       "Where every change is sent back to, HOST:PORT each, comma-separated.", read, std::nullopt,
       std::nullopt},
      {"/ondula/feedback/add", "", global, "si", "", Value(), "Add feedback",
       "Sends every change from now on to this host and port too, on the route's own address and "
       "in its type, at most once per output tick each (at most 8 destinations; also "
       "--feedback).",
       write, std::nullopt, std::nullopt},
      {"/ondula/feedback/remove", "", global, "si", "", Value(), "Remove feedback",
       "Stops the feedback to this host and port.", write, std::nullopt, std::nullopt},
      {"/ondula/feedback/list", "", global, "", "", Value(), "List feedback",
       "Sends the feedback destinations back to the asker as one message /ondula/feedback/list "
       "with a string HOST:PORT per destination.",
       write, std::nullopt, std::nullopt},
      {"/ondula/sync", "", global, "", "", Value(), "Sync",
       "Sends every current value back to the asker, each on its own route and in its type; with "
       "any argument (i 1), to the feedback destinations instead.",
       write, std::nullopt, std::nullopt},

      // --- The rig -------------------------------------------------------------------------------
      {"/ondula/rig/add", "", global, "s", "", Value(), "Add to the rig",
       "Puts GROUP=TEMPLATE:UNIVERSE:FIRSTxCOUNT in place of the group's targets (or the five "
       "fields as s s i i i), for example DIMMER=ola:1:1x12. TEMPLATE is a built-in (ola, "
       "ola-int, qlc, generic, eos, gma3) or one of the operator's own.",
       write, std::nullopt, std::nullopt},
      {"/ondula/rig/remove", "", global, "s", "", Value(), "Remove from the rig",
       "Removes the group of this name and its targets.", write, std::nullopt, std::nullopt},
      {"/ondula/rig/clear", "", global, "", "", Value(), "Clear the rig",
       "Removes every group and target.", write, std::nullopt, std::nullopt},

      // --- Effects -------------------------------------------------------------------------------
      {"/ondula/effect/apply", "", global, "s", "", Value(), "Apply look",
       "Applies a look by name. After the name, an i (or T/F) merges it into the rig when true "
       "and an f is its fade in seconds (else /ondula/effect/fade's): s, s i, s f or s i f.",
       write, std::nullopt, std::nullopt},
      {"/ondula/effect/save", "", global, "s", "", Value(), "Save look",
       "Saves everything as a look of this name.", write, std::nullopt, std::nullopt},
      {"/ondula/effect/list", "", global, "", "", Value(), "List looks",
       "Prints the names of the looks, and sends them back to the asker as one message "
       "/ondula/effect/list with a string per look.",
       write, std::nullopt, std::nullopt},
      {"/ondula/effect/delete", "", global, "s", "", Value(), "Delete look",
       "Deletes the look of this name.", write, std::nullopt, std::nullopt},
  };
  return kRows;
}

}  // namespace

std::span<const ParamRow> param_table() {
  return rows();
}

std::size_t param_index(const ParamRow& row) {
  return static_cast<std::size_t>(&row - rows().data());
}

const ParamRow* find_group_param(std::string_view key) {
  for (const ParamRow& row : rows()) {
    if (row.scope == ParamScope::group && row.key == key) return &row;
  }
  return nullptr;
}

const ParamRow* find_global_param(std::string_view address) {
  for (const ParamRow& row : rows()) {
    if (!row.address.empty() && row.address == address) return &row;
  }
  return nullptr;
}

std::optional<ParamRange> param_range(std::string_view key) {
  const ParamRow* row = find_group_param(key);
  return row ? row->accepted : std::nullopt;
}

std::optional<std::string> param_value_problem(std::string_view key, double value) {
  if (!std::isfinite(value)) return "not a finite number";
  if (const auto range = param_range(key); range && (value < range->min || value > range->max)) {
    return "outside " + format_number(range->min) + ".." + format_number(range->max);
  }
  return std::nullopt;
}

std::optional<std::string> param_text_problem(std::string_view text) {
  if (text.size() <= kMaxParamTextBytes) return std::nullopt;
  return "text of " + std::to_string(text.size()) + " bytes, longer than " +
         std::to_string(kMaxParamTextBytes);
}

std::string group_param_address(std::string_view group, std::string_view key) {
  std::string out = "/ondula/attr/";
  out += group;
  out += '/';
  out += key;
  return out;
}

std::string target_param_address(std::string_view group, std::int64_t ordinal,
                                 std::string_view key) {
  std::string out = "/ondula/attr/";
  out += group;
  out += '/';
  out += std::to_string(ordinal);
  out += '/';
  out += key;
  return out;
}

}  // namespace ondula
