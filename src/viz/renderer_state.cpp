#include "viz/renderer_state.h"

#include <algorithm>
#include <cmath>

namespace ondula {
namespace {

// Bound on lane and curve counts read from a message, so one malformed number cannot make the
// renderer draw for ever.
constexpr std::int64_t kMaxCount = 100000;

int count_or(const PlainValue* v, int fallback) {
  if (!v) return fallback;
  const std::optional<std::int64_t> i = v->as_integer();
  return i ? static_cast<int>(std::clamp(*i, -kMaxCount, kMaxCount)) : fallback;
}

double real_or(const PlainValue* v, double fallback) {
  if (!v) return fallback;
  return v->as_real().value_or(fallback);
}

int channel(double c) {
  return static_cast<int>(std::clamp(c, 0.0, 255.0));
}

std::optional<Rgb> color_of(const PlainValue* v) {
  if (!v) return std::nullopt;
  const std::optional<std::vector<double>> c = v->as_reals();
  if (!c || c->size() != 3) return std::nullopt;
  return Rgb{channel((*c)[0]), channel((*c)[1]), channel((*c)[2])};
}

AggTrack track_from_plain(const PlainValue& v) {
  AggTrack t;
  if (const PlainValue* label = v.field("label"); label && label->as_text())
    t.label = *label->as_text();
  if (std::optional<Rgb> c = color_of(v.field("color"))) t.color = *c;
  if (const PlainValue* lut = v.field("lut")) {
    if (std::optional<std::vector<double>> reals = lut->as_reals()) t.lut = std::move(*reals);
  }
  t.speed = real_or(v.field("speed"), t.speed);
  t.amp = real_or(v.field("amp"), t.amp);
  t.offset = real_or(v.field("offset"), t.offset);
  t.phase_spread = real_or(v.field("phase_spread"), t.phase_spread);
  t.phase_offset_deg = real_or(v.field("phase_offset_deg"), t.phase_offset_deg);
  t.lanes = count_or(v.field("lanes"), t.lanes);
  return t;
}

PlainValue color_to_plain(const Rgb& c) {
  return PlainList{c.r, c.g, c.b};
}

// A hint that reads as a whole number (numbers, or text holding an integer), else empty.
std::optional<std::int64_t> hint_of(const PlainValue& v) {
  if (const std::string* s = v.as_text()) {
    const std::optional<double> d = parse_real(*s);
    if (!d || *d != std::trunc(*d) || std::abs(*d) > static_cast<double>(kMaxCount))
      return std::nullopt;
    return static_cast<std::int64_t>(*d);
  }
  if (const std::optional<std::int64_t> i = v.as_integer())
    return std::clamp(*i, -kMaxCount, kMaxCount);
  return std::nullopt;
}

}  // namespace

RendererState make_renderer_state(double start_time) {
  RendererState s;
  s.last_frame_time = start_time;
  return s;
}

bool merge_state_message(RendererState& state, const PlainValue& message) {
  const PlainRecord* record = message.as_record();
  if (!record) return false;
  for (const PlainField& f : *record) {
    const PlainValue& v = f.value;
    const std::string& k = f.name;
    if (k == "tr_agg") {
      state.tr_agg = tracks_agg_from_plain(v);
    } else if (k == "wave_name") {
      if (const std::string* s = v.as_text()) state.wave_name = *s;
    } else if (k == "speed" || k == "amp" || k == "offset" || k == "phase_spread" ||
               k == "phase_offset_deg") {
      const std::optional<double> d = v.as_real();
      if (!d) continue;
      if (k == "speed") state.speed = *d;
      if (k == "amp") state.amp = *d;
      if (k == "offset") state.offset = *d;
      if (k == "phase_spread") state.phase_spread = *d;
      if (k == "phase_offset_deg") state.phase_offset_deg = *d;
    } else if (k == "group_size") {
      if (std::optional<std::int64_t> i = v.as_integer())
        state.group_size = std::clamp(*i, -kMaxCount, kMaxCount);
    } else if (k == "tracks_hint") {
      state.tracks_hint = hint_of(v);
    } else if (k == "last_frame_time") {
      if (v.is_none())
        state.last_frame_time.reset();
      else if (std::optional<double> d = v.as_real())
        state.last_frame_time = *d;
    } else if (k == "lut") {
      if (v.is_none())
        state.lut.clear();
      else if (std::optional<std::vector<double>> reals = v.as_reals())
        state.lut = std::move(*reals);
    }
  }
  return true;
}

std::optional<TracksAgg> tracks_agg_from_plain(const PlainValue& value) {
  if (!value.as_record()) return std::nullopt;
  TracksAgg agg;
  if (const PlainValue* tracks = value.field("tracks"); tracks && tracks->as_list()) {
    for (const PlainValue& t : *tracks->as_list())
      if (t.as_record()) agg.tracks.push_back(track_from_plain(t));
  }
  agg.offset_line = real_or(value.field("offset_line"), agg.offset_line);
  agg.now = real_or(value.field("now"), agg.now);
  return agg;
}

PlainValue tracks_agg_to_plain(const TracksAgg& agg) {
  PlainList tracks;
  tracks.reserve(agg.tracks.size());
  for (const AggTrack& t : agg.tracks) {
    tracks.emplace_back(PlainRecord{
        {"label", t.label},
        {"color", color_to_plain(t.color)},
        {"lut", t.lut},
        {"speed", t.speed},
        {"amp", t.amp},
        {"offset", t.offset},
        {"phase_spread", t.phase_spread},
        {"phase_offset_deg", t.phase_offset_deg},
        {"lanes", t.lanes},
    });
  }
  return PlainRecord{
      {"tracks", std::move(tracks)},
      {"offset_line", agg.offset_line},
      {"now", agg.now},
  };
}

PlainValue to_plain(const Value& value) {
  return std::visit(
      [](const auto& x) -> PlainValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return PlainValue();
        else
          return PlainValue(x);
      },
      value.storage());
}

namespace {

PlainRecord record_of(const ParamSet& values) {
  PlainRecord record;
  for (const auto& [key, value] : values)
    record.push_back({key, to_plain(value)});
  return record;
}

}  // namespace

PlainValue snapshot_message(const VisualizerState& snapshot) {
  PlainRecord record = record_of(snapshot.values);
  if (!snapshot.values.contains("selected")) record.push_back({"selected", PlainList{}});
  return record;
}

PlainValue snapshot_message(const ProcSnapshot& s) {
  PlainRecord record = record_of(visualizer_state(s).values);
  PlainList selected;
  for (int i : s.selected)
    selected.emplace_back(i);
  record.push_back({"selected", std::move(selected)});
  return record;
}

VisualizerState visualizer_state(const ProcSnapshot& s) {
  VisualizerState state;
  state.values = {
      {"wave_name", s.wave_name},
      {"speed", s.speed},
      {"amp", s.amp},
      {"offset", s.offset},
      {"group_size", s.group_size},
      {"phase_spread", s.phase_spread},
      {"phase_offset_deg", s.phase_offset_deg},
      {"tracks_hint", s.tracks_hint ? Value(*s.tracks_hint) : Value()},
      {"last_frame_time", s.last_frame_time ? Value(*s.last_frame_time) : Value()},
  };
  return state;
}

PlainValue aggregate_message(const TracksAgg& agg) {
  return PlainRecord{{"tr_agg", tracks_agg_to_plain(agg)}};
}

PlainValue quit_command() {
  return PlainList{"quit"};
}

bool is_quit_command(const PlainValue& command) {
  const PlainList* list = command.as_list();
  if (!list || list->empty()) return false;
  const std::string* first = list->front().as_text();
  return first && *first == "quit";
}

}  // namespace ondula
