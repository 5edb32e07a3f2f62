// The remote-control routes: what OSCInServer::on_any does with one message.
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>

#include "base/console.h"
#include "base/number_format.h"
#include "base/text.h"
#include "core/backend.h"
#include "core/osc_in.h"
#include "core/out_target.h"
#include "core/param_table.h"
#include "osc/arg_repr.h"

namespace ondula {
namespace {

constexpr std::string_view kPrefix = "/ondula/";
constexpr std::string_view kAttrPrefix = "/ondula/attr/";

bool is_bool_word(std::string_view lowered) {
  return lowered == "on" || lowered == "off" || lowered == "true" || lowered == "false" ||
         lowered == "yes" || lowered == "no";
}

bool starts_with_nocase(std::string_view text, std::string_view lowered_prefix) {
  return text.size() >= lowered_prefix.size() &&
         to_lower(text.substr(0, lowered_prefix.size())) == lowered_prefix;
}

std::vector<std::string> non_empty_segments(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) out.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string join(std::vector<std::string>::const_iterator begin,
                 std::vector<std::string>::const_iterator end, std::string_view sep) {
  std::string out;
  for (auto it = begin; it != end; ++it) {
    if (it != begin) out += sep;
    out += *it;
  }
  return out;
}

std::vector<std::string> tail_after(const std::vector<std::string>& segs, std::size_t words) {
  if (words >= segs.size()) return {};
  return {segs.begin() + static_cast<std::ptrdiff_t>(words), segs.end()};
}

// The global routes of two route words whose value is a real: the setter they call, whose name
// their console line shows, the value without one, and the value replacing an unreadable one.
struct TwoWordRoute {
  std::string_view first, second;
  std::string_view key;  // the parameter, for the limits of what may be set
  std::string_view operation;
  double fallback, failing;
  void (Backend::*set)(const Value&);
};
constexpr TwoWordRoute kTwoWordRoutes[] = {
    {"env", "rise", "env_rise", "set_env_rise", 0.0, 0.0, &Backend::set_env_rise},
    {"env", "high", "env_high", "set_env_high", 0.0, 0.0, &Backend::set_env_high},
    {"env", "fall", "env_fall", "set_env_fall", 0.0, 0.0, &Backend::set_env_fall},
    {"env", "low", "env_low", "set_env_low", 0.0, 0.0, &Backend::set_env_low},
    {"noiser", "depth", "noiser_depth", "set_noiser_depth", 0.0, 0.0, &Backend::set_noiser_depth},
    {"noiser", "rate", "noiser_rate", "set_noiser_rate", 0.0, 8.0, &Backend::set_noiser_rate},
    {"phase", "spread", "phase_spread", "set_phase_spread", 0.0, 0.0, &Backend::set_phase_spread},
    {"phase", "offset", "phase_offset_deg", "set_phase_offset_deg", 0.0, 0.0,
     &Backend::set_phase_offset_deg},
    {"phase", "offset_deg", "phase_offset_deg", "set_phase_offset_deg", 0.0, 0.0,
     &Backend::set_phase_offset_deg},
    {"effect", "fade", "", "set_fade_time", 0.0, 0.0, &Backend::set_fade_time},
};

const TwoWordRoute* find_two_word_route(std::string_view first, std::string_view second) {
  for (const auto& r : kTwoWordRoutes) {
    if (r.first == first && r.second == second) return &r;
  }
  return nullptr;
}

std::string attr_key(std::string_view param_path) {
  std::string path = to_lower(trim(param_path));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path == "env/rise" || path == "env/high" || path == "env/fall" || path == "env/low" ||
      path == "noiser/enabled" || path == "noiser/depth" || path == "noiser/rate" ||
      path == "phase/spread" || path == "phase/offset_deg") {
    path[path.find('/')] = '_';
    return path;
  }
  if (path == "phase/offset") return "phase_offset_deg";
  for (char& c : path) {
    if (c == '/') c = '_';
  }
  return path;
}

}  // namespace

void OSCInServer::on_any(std::string_view address, const std::vector<osc::DecodedArg>& args) {
  // Every change these routes make is the remote's, and every line they cause is one the sender
  // controls: all count against the log's cap, and outside text is shown through remote_text.
  const ChangeOriginScope origin(ChangeOrigin::remote);
  const PerMessageScope per_message;
  std::vector<Value> values;
  values.reserve(args.size());
  for (const auto& a : args)
    values.push_back(to_value(a));
  const std::string args_text = osc::repr_args(args);
  console_line(fmt::format("[OSC IN] RECV  {}  {}", remote_text(address, false), args_text),
               LineKind::per_message);

  // /ondula/attr/{target}/{rest}: target is one non-empty segment, rest is not empty.
  if (starts_with_nocase(address, kAttrPrefix)) {
    const std::string_view after = address.substr(kAttrPrefix.size());
    const std::size_t slash = after.find('/');
    if (slash != std::string_view::npos && slash > 0 && slash + 1 < after.size()) {
      route_attr(address, after.substr(0, slash), after.substr(slash + 1), values);
      return;
    }
  }
  if (starts_with_nocase(address, kPrefix)) {
    route_global(address, values, args_text);
    return;
  }
  console_line(fmt::format("[OSC IN] WARN: no route for {} (args={})", remote_text(address, false),
                           args_text),
               LineKind::per_message);
}

void OSCInServer::route_global(std::string_view address, const std::vector<Value>& values,
                               const std::string& args_text) {
  const std::vector<std::string> segs = split_tail(to_lower(address));
  if (segs.empty()) {
    console_line(
        fmt::format("[OSC IN] WARN: empty global tail for {}", remote_text(address, false)),
        LineKind::per_message);
    return;
  }
  const std::string& cmd = segs[0];
  const std::string second = segs.size() >= 2 ? segs[1] : std::string();
  auto say = [](const std::string& operation, const std::string& value) {
    console_line(fmt::format("[OSC IN] -> {}({})", operation, value), LineKind::per_message);
  };
  // Float routes: the value from the tail after `words` route words, else the first argument,
  // else `fallback`; `failing` replaces a value that is no number.
  auto real = [&](std::size_t words, const Value& fallback, double failing) {
    return coerce_float(value_from_tail_or_args(tail_after(segs, words), values, fallback),
                        failing);
  };
  // A number that is not finite, or far outside what the key can mean, is refused with a line and
  // the stored value stays.
  auto usable = [&](std::string_view key, double v) {
    const auto problem = param_value_problem(key, v);
    if (problem) {
      console_line(fmt::format("[OSC IN] WARN: refused {}={}: {}", key, format_number(v), *problem),
                   LineKind::per_message);
    }
    return !problem;
  };
  auto boolean = [&](std::size_t words) {
    return coerce_bool(value_from_tail_or_args(tail_after(segs, words), values, Value(0)));
  };

  if (cmd == "start") {
    console_line("[OSC IN] -> start LFO", LineKind::per_message);
    try {
      backend_.set_visualizer_paused(false);
      if (!backend_.engine()) backend_.start();
    } catch (const std::exception& e) {
      console_line(fmt::format("[OSC IN] ERROR start: {}", e.what()));
    }
  } else if (cmd == "stop") {
    console_line("[OSC IN] -> stop LFO (pause)", LineKind::per_message);
    try {
      backend_.set_visualizer_paused(true);
    } catch (const std::exception& e) {
      console_line(fmt::format("[OSC IN] ERROR stop: {}", e.what()));
    }
  } else if (cmd == "speed" || cmd == "amp" || cmd == "offset") {
    // The current value is both the default and the fallback: no value sets it to itself.
    const auto [current, set] =
        cmd == "speed" ? std::pair{backend_.real("/ondula/speed"), &Backend::set_speed}
        : cmd == "amp" ? std::pair{backend_.real("/ondula/amp"), &Backend::set_amp}
                       : std::pair{backend_.real("/ondula/offset"), &Backend::set_offset};
    const double v = real(1, current, current);
    if (!usable(cmd, v)) return;
    say("set_" + cmd, format_number(v));
    (backend_.*set)(v);
  } else if (cmd == "wave") {
    const Value raw = value_from_tail_or_args(tail_after(segs, 1), values, Value("curved"));
    if (const std::string* text = raw.text_if()) {
      if (const auto problem = param_text_problem(*text)) {
        console_line(fmt::format("[OSC IN] WARN: refused wave: {}", *problem),
                     LineKind::per_message);
        return;
      }
    }
    const std::string wave = norm_wave(raw);
    say("set_wave", quote_text(wave));
    backend_.set_wave(wave);
  } else if (cmd == "gate") {
    const bool on = boolean(1);
    say("set_gate_blackout", format_bool(on));
    backend_.set_gate_blackout(on);
  } else if (cmd == "blackout") {
    double v = real(1, 0.0, 0.0);
    if (v > 1.0) v /= 255.0;  // a byte level
    if (!usable("blackout", v)) return;
    say("set_blackout", format_number(v));
    backend_.set_blackout(v);
  } else if (cmd == "noiser" && second == "enabled") {
    const bool on = boolean(2);
    say("set_noiser_enabled", format_bool(on));
    backend_.set_noiser_enabled(on);
  } else if (cmd == "master" && second == "blackout") {
    // No value toggles it, so one button on a console can work it.
    const bool on = tail_after(segs, 2).empty() && values.empty()
                        ? !backend_.flag("/ondula/master/blackout")
                        : boolean(2);
    say("set_master_blackout", format_bool(on));
    backend_.set_master_blackout(on);
  } else if ((cmd == "master" &&
              (second == "speed" || second == "size" || second == "intensity")) ||
             cmd == "bpm") {
    // Without a value each keeps its current one; a value that is no number, or a tempo out of
    // range, is refused by the backend in an ERROR line and changes nothing.
    const bool bpm = cmd == "bpm";
    const std::string operation = bpm ? "set_bpm" : "set_master_" + second;
    const double current = bpm                     ? backend_.real("/ondula/bpm")
                           : second == "speed"     ? backend_.real("/ondula/master/speed")
                           : second == "intensity" ? backend_.real("/ondula/master/intensity")
                                                   : backend_.real("/ondula/master/size");
    Value v = value_from_tail_or_args(tail_after(segs, bpm ? 1 : 2), values, current);
    if (const auto d = v.try_real()) v = *d;
    say(operation, v.is_real()   ? format_number(v.to_real())
                   : v.is_text() ? remote_text(v.to_text())
                                 : v.repr());
    try {
      if (bpm) {
        backend_.set_bpm(v);
      } else if (second == "speed") {
        backend_.set_master_speed(v);
      } else if (second == "intensity") {
        backend_.set_master_intensity(v);
      } else {
        backend_.set_master_size(v);
      }
    } catch (const std::exception& e) {
      console_line(fmt::format("[OSC IN] ERROR {}: {}", operation, remote_text(e.what(), false)),
                   LineKind::per_message);
    }
  } else if (cmd == "tap") {
    const std::optional<double> bpm = backend_.tap_tempo();
    console_line(fmt::format("[OSC IN] -> tap_tempo() = {}",
                             bpm ? format_number(*bpm) : std::string("None")),
                 LineKind::per_message);
  } else if (cmd == "link") {
    const bool on = boolean(1);
    say("set_link_enabled", format_bool(on));
    backend_.set_link_enabled(on);
  } else if (cmd == "effect" && route_effect(address, segs, values, args_text)) {
    // Handed to the effect library.
  } else if (const TwoWordRoute* r = find_two_word_route(cmd, second)) {
    const double v = real(2, r->fallback, r->failing);
    if (!usable(r->key, v)) return;
    say(std::string(r->operation), format_number(v));
    (backend_.*(r->set))(v);
  } else if (cmd == "rig" && route_rig(second, values)) {
    // Groups and targets made, removed or cleared.
  } else if (cmd == "out" && second == "target") {
    route_out_target(values);
  } else if (cmd == "feedback" && route_feedback(second, values)) {
    // A feedback destination added, removed or listed.
  } else if (cmd == "sync" && segs.size() == 1) {
    route_sync(values);
  } else if (cmd == "out" && route_out_destinations(second, values)) {
    // A destination added, removed or listed.
  } else {
    console_line(fmt::format("[OSC IN] WARN: unhandled global route {}{} (args={})", kPrefix,
                             remote_text(join(segs.begin(), segs.end(), "/"), false), args_text),
                 LineKind::per_message);
  }
}

void OSCInServer::route_out_target(const std::vector<Value>& values) {
  // s host, i port. A target that cannot be used changes nothing: the show goes on where it was.
  std::optional<std::string> problem;
  std::string host;
  std::int64_t port = 0;
  if (values.size() < 2 || !values[0].is_text() || !values[1].is_number() || values[1].is_bool()) {
    problem = "expected a host (s) and a port (i)";
  } else {
    host = std::string(trim(values[0].to_text()));
    const double p = values[1].to_real();
    if (p != std::floor(p) || std::fabs(p) > 1e15) {
      problem = fmt::format("port {} is not 1 to 65535", format_number(p));
    } else {
      port = static_cast<std::int64_t>(p);
      problem = out_target_problem(host, port, backend_.allow_broadcast());
    }
  }
  if (problem) {
    console_line(fmt::format("[OSC IN] WARN: output target unchanged ({}:{}): {}",
                             backend_.osc_out_ip(), backend_.osc_out_port(), *problem),
                 LineKind::per_message);
    return;
  }
  console_line(fmt::format("[OSC IN] -> set_osc_out_target({}, {})", remote_text(host), port),
               LineKind::per_message);
  backend_.set_osc_out_target(host, port);
}

void OSCInServer::route_attr(std::string_view address, std::string_view target_raw,
                             std::string_view rest, const std::vector<Value>& values) {
  std::string target(trim(target_raw));
  std::vector<std::string> tail = non_empty_segments(rest);
  // /ondula/attr/DIMMER/2/amp names target DIMMER#2 without the '#' that OSC reserves: no key is
  // a number, so a number first and something after it is the target's place in its group.
  if (tail.size() >= 2 && is_decimal_digits(tail.front()) &&
      target.find('#') == std::string::npos) {
    target += '#';
    target += tail.front();
    tail.erase(tail.begin());
  }
  if (tail.empty()) {
    console_line(fmt::format("[OSC IN] WARN: empty attr tail for {}", remote_text(address, false)),
                 LineKind::per_message);
    return;
  }
  const bool last_is_value = tail.size() >= 2 && looks_like_value(tail.back());
  const std::string key =
      attr_key(join(tail.begin(), last_is_value ? tail.end() - 1 : tail.end(), "/"));
  if (!find_group_param(key)) {
    // A key that is no parameter would only fill the store: refused, and counted.
    unknown_keys_.fetch_add(1, std::memory_order_relaxed);
    console_line(fmt::format("[OSC IN] WARN: refused {} for {}: no such parameter",
                             remote_text(key), remote_text(target)),
                 LineKind::per_message);
    return;
  }
  const Value raw = value_from_tail_or_args(tail, values, Value());
  if (const std::string* text = raw.text_if()) {
    if (const auto problem = param_text_problem(*text)) {
      console_line(
          fmt::format("[OSC IN] WARN: refused {} for {}: {}", key, remote_text(target), *problem),
          LineKind::per_message);
      return;
    }
  }

  Value value;
  if (key == "wave") {
    value = norm_wave(raw);
  } else if (key == "gate_blackout" || key == "noiser_enabled") {
    value = coerce_bool(raw);
  } else if (key == "beats" && !raw.is_none() && !raw.try_real()) {
    value = raw;  // no number: the backend refuses it, and the ERROR line says so
  } else {
    double v = coerce_float(raw, 0.0);
    if (key == "blackout" && v > 1.0) v /= 255.0;
    value = v;
  }

  // Shown bare, as wave names are; the text of a "beats" that is no number came from outside.
  const std::string value_text = remote_text(value.to_text(), false);
  if (value.is_real()) {
    if (const auto problem = param_value_problem(key, value.to_real())) {
      console_line(fmt::format("[OSC IN] WARN: refused {}={} for {}: {}", key, value_text,
                               remote_text(target), *problem),
                   LineKind::per_message);
      return;
    }
  }
  try {
    console_line(fmt::format("[OSC IN] -> set_param_for_attr({}, {}, {})", remote_text(target),
                             quote_text(key), value_text),
                 LineKind::per_message);
    // A write that would grow the store past its limits is counted and said once a second.
    if (!backend_.set_param_for_attr_within_limits(target, key, value))
      refused_writes_.fetch_add(1, std::memory_order_relaxed);
  } catch (const std::exception& e) {
    console_line(
        fmt::format("[OSC IN] ERROR set_param_for_attr({}, {}, {}): {}", remote_text(target, false),
                    key, value_text, remote_text(e.what(), false)),
        LineKind::per_message);
  }
}

// --- Value rules ---------------------------------------------------------------------------------

Value OSCInServer::value_from_tail_or_args(const std::vector<std::string>& tail,
                                           const std::vector<Value>& args, const Value& fallback) {
  if (!tail.empty()) {
    const std::string& last = tail.back();
    std::string digits = last;
    if (auto dot = digits.find('.'); dot != std::string::npos) digits.erase(dot, 1);
    if (auto dash = digits.find('-'); dash != std::string::npos) digits.erase(dash, 1);
    if (is_decimal_digits(digits) || is_bool_word(to_lower(last))) return Value(last);
  }
  return args.empty() ? fallback : args.front();
}

bool OSCInServer::looks_like_value(std::string_view segment) {
  const std::string s = to_lower(trim(segment));
  return is_bool_word(s) || parse_real(s).has_value();
}

double OSCInServer::coerce_float(const Value& v, double fallback) {
  if (auto d = v.try_real()) return *d;
  return fallback;
}

bool OSCInServer::coerce_bool(const Value& v) {
  if (v.is_number()) return v.to_real() != 0.0;
  const std::string s = to_lower(trim(v.to_text()));
  return s == "1" || s == "true" || s == "on" || s == "yes" || s == "y";
}

std::string OSCInServer::norm_wave(const Value& v) {
  const std::string name = v.is_none() ? std::string() : to_lower(trim(v.to_text()));
  return name == "linear" ? "linear" : "curved";
}

std::vector<std::string> OSCInServer::split_tail(std::string_view address) {
  std::vector<std::string> segs = non_empty_segments(address);
  if (!segs.empty()) segs.erase(segs.begin());
  return segs;
}

Value OSCInServer::to_value(const osc::DecodedArg& arg) {
  return std::visit(
      [&arg](const auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          return static_cast<std::int64_t>(v);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return static_cast<double>(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v;
        } else if constexpr (std::is_same_v<T, osc::Char>) {
          return osc::char_text(v);
        } else if constexpr (std::is_same_v<T, osc::Rgba>) {
          return static_cast<std::int64_t>(v.value);
        } else if constexpr (std::is_same_v<T, osc::Nil>) {
          return Value();
        } else if constexpr (std::is_same_v<T, osc::Infinitum>) {
          return std::numeric_limits<double>::infinity();
        } else {
          return osc::repr_arg(arg);  // blob, MIDI, time tag
        }
      },
      arg);
}

}  // namespace ondula
