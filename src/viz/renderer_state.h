#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viz/plain_value.h"
#include "viz/proc_snapshot.h"
#include "viz/tracks_agg.h"
#include "viz/visualizer_state.h"

namespace ondula {

// What the renderer draws from: the merged state messages. Fields that no view reads
// (`wave_name`, `selected`) are kept or dropped without effect.
struct RendererState {
  std::string wave_name;
  double speed = 1.0;
  double amp = 127.5;
  double offset = 127.5;
  std::int64_t group_size = 1;
  double phase_spread = 1.0;
  double phase_offset_deg = 0.0;
  std::optional<std::int64_t> tracks_hint;  // empty also when the hint is not a whole number
  std::optional<double> last_frame_time;    // seconds; empty: draw at the renderer's own clock
  std::vector<double> lut;                  // single-curve shape; empty: a sine
  std::optional<TracksAgg> tr_agg;          // empty also when the message held no record
};

// The state of a renderer that started at `start_time` (its monotonic clock, seconds).
RendererState make_renderer_state(double start_time);

// Sets every field that the record `message` carries and leaves the others. A field whose value
// has the wrong type is skipped; `tr_agg` is replaced as a whole. Returns false, changing
// nothing, when `message` is not a record.
bool merge_state_message(RendererState& state, const PlainValue& message);

// The aggregate read leniently from a record: wrong-typed fields take their defaults, entries of
// `tracks` that are not records are skipped. nullopt when `value` is not a record.
std::optional<TracksAgg> tracks_agg_from_plain(const PlainValue& value);
PlainValue tracks_agg_to_plain(const TracksAgg& agg);

// The snapshot message: every value of the record, plus an empty `selected` list when the
// record has none.
PlainValue snapshot_message(const VisualizerState& snapshot);
// The snapshot message of a ProcSnapshot: its ten fields, empty ones as the empty value.
PlainValue snapshot_message(const ProcSnapshot& snapshot);
// A ProcSnapshot as the classic visualizer's state record (all fields but `selected`, a list,
// which a record of values cannot hold; the main window always sends it empty).
VisualizerState visualizer_state(const ProcSnapshot& snapshot);
// The aggregate message: the one field `tr_agg`.
PlainValue aggregate_message(const TracksAgg& agg);
// The quit command: a one-element list.
PlainValue quit_command();
// True for a non-empty list whose first element is the text "quit".
bool is_quit_command(const PlainValue& command);

PlainValue to_plain(const Value& value);

}  // namespace ondula
