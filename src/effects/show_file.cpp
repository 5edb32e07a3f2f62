#include "effects/show_file.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>
#include <type_traits>
#include <variant>

#include "base/console.h"
#include "base/env.h"
#include "base/number_format.h"
#include "core/backend.h"
#include "core/change_hub.h"
#include "core/feedback_sender.h"
#include "core/out_target.h"
#include "core/param_table.h"
#include "core/target_record.h"
#include "effects/dirs.h"
#include "effects/group_params.h"

namespace ondula {
namespace fs = std::filesystem;

fs::path default_show_file() {
  return user_state_home(get_env("XDG_STATE_HOME"), get_env("HOME")) / "ondula" / "show.json";
}

// --- Writing -------------------------------------------------------------------------------------

namespace {

// The effect files' layout (write_effect_json), written straight from the show: a show of
// thousands of targets costs a third of the time it would cost as a JSON value first.
class ShowWriter {
 public:
  explicit ShowWriter(std::string& out) : out_(out) {}

  void open(char bracket) {
    out_ += bracket;
    empty_.push_back(true);
  }
  void close(char bracket) {
    const bool empty = empty_.back();
    empty_.pop_back();
    if (!empty) new_line();
    out_ += bracket;
  }
  void key(std::string_view name) {
    next();
    append_json_string(out_, name);
    out_ += ": ";
  }
  // The next element of an array.
  void element() { next(); }

  void text(std::string_view v) { append_json_string(out_, v); }
  void flag(bool v) { out_ += v ? "true" : "false"; }
  void whole(std::int64_t v) { out_ += std::to_string(v); }
  void real(double v) { out_ += std::isfinite(v) ? format_number(v) : "null"; }
  void value(const Value& v) {
    std::visit(
        [this](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            out_ += "null";
          } else if constexpr (std::is_same_v<T, bool>) {
            flag(x);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            whole(x);
          } else if constexpr (std::is_same_v<T, double>) {
            real(x);
          } else {
            text(x);
          }
        },
        v.storage());
  }
  void set(const ParamSet& params) {
    open('{');
    for (const auto& [name, v] : params) {
      key(name);
      value(v);
    }
    close('}');
  }

 private:
  void next() {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    new_line();
  }
  void new_line() {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }

  std::string& out_;
  std::vector<bool> empty_;  // per open container: nothing in it yet
};

void write_rig(ShowWriter& w, const AttributeMap& rig) {
  w.open('{');
  for (const AttributeGroup& group : rig) {
    // A group of DMX entries alone would come back as nothing; those are neither published nor
    // restored by set_attributes.
    if (osc_target_count(group) == 0) continue;
    w.key(group.name);
    w.open('[');
    for (const AttributeTarget& t : group.targets) {
      if (!t.is_osc()) continue;
      w.element();
      TargetRecord record{{"type", t.type}, {"path", t.path}, {"uid", t.uid}};
      write_target_wire(t, record);
      w.set(record);
    }
    w.close(']');
  }
  w.close('}');
}

}  // namespace

std::string show_file_text(const ShowState& show) {
  std::string out;
  out.reserve(256 + 128 * show.rig.size() + 96 * [&] {
    std::size_t n = 0;
    for (const AttributeGroup& g : show.rig)
      n += g.targets.size();
    return n;
  }());
  ShowWriter w(out);
  w.open('{');
  w.key("version");
  w.whole(kShowFileVersion);
  w.key("generator");
  w.open('{');
  for (const auto& [name, v] : show.generator) {
    w.key(name);
    w.value(v);
  }
  w.close('}');
  w.key("masters");
  w.open('{');
  w.key("speed");
  w.real(show.master_speed);
  w.key("size");
  w.real(show.master_size);
  w.key("intensity");
  w.real(show.master_intensity);
  w.key("blackout");
  w.flag(show.master_blackout);
  w.key("fade");
  w.real(show.fade_s);
  w.close('}');
  w.key("tempo");
  w.open('{');
  w.key("bpm");
  w.real(show.bpm);
  w.key("link");
  w.flag(show.link);
  w.close('}');
  w.key("output");
  w.open('{');
  w.key("target");
  w.text(fmt::format("{}:{}", show.out_host, show.out_port));
  // Every destination, the first being "target", which a reader that does not know this key
  // still follows.
  w.key("destinations");
  w.open('[');
  for (const OutDestination& d : show.out_destinations) {
    w.element();
    w.text(out_destination_text(d));
  }
  w.close(']');
  w.key("rate");
  w.real(show.out_rate_hz);
  w.key("burst");
  w.whole(static_cast<std::int64_t>(show.out_form.burst));
  w.key("bundle");
  w.flag(show.out_form.bundle);
  w.key("bundle_bytes");
  w.whole(static_cast<std::int64_t>(show.out_form.bundle_bytes));
  w.key("quiet");
  w.flag(show.out_form.quiet);
  w.key("universe_blobs");
  w.flag(show.universe_blobs);
  w.close('}');
  // No secret ever goes in here: the file is plain text in the user's state folder. The web
  // page's PIN, once there is one, stays out of it.
  w.key("remote");
  w.open('{');
  w.key("enabled");
  w.flag(show.remote_enabled);
  w.key("port");
  w.whole(show.remote_port);
  w.key("bind");
  w.text(show.remote_bind);
  w.key("feedback");
  w.open('[');
  for (const std::string& destination : show.feedback) {
    w.element();
    w.text(destination);
  }
  w.close(']');
  w.close('}');
  w.key("attributes");
  write_rig(w, show.rig);
  // The rig's groups' own sets and overrides, as effect files hold them ("group_params",
  // "target_overrides"), so the effect library's reader brings them back.
  w.key("group_params");
  w.open('{');
  for (const AttributeGroup& group : show.rig) {
    const auto set = show.group_params.find(group.name);
    if (osc_target_count(group) == 0 || set == show.group_params.end()) continue;
    w.key(group.name);
    w.set(set->second);
  }
  w.close('}');
  w.key("target_overrides");
  w.open('{');
  for (const AttributeGroup& group : show.rig) {
    const auto by_target = show.target_overrides.find(group.name);
    if (osc_target_count(group) == 0 || by_target == show.target_overrides.end() ||
        by_target->second.empty())
      continue;
    w.key(group.name);
    w.open('{');
    for (const auto& [ordinal, set] : by_target->second) {
      w.key(std::to_string(ordinal));
      w.set(set);
    }
    w.close('}');
  }
  w.close('}');
  w.close('}');
  return out;
}

void save_show_file(const fs::path& path, const ShowState& show) {
  const std::string text = show_file_text(show);
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  write_file_atomically(path, text);
}

bool show_file_holds(std::string_view address) {
  if (address == kRigAddress || address.starts_with("/ondula/attr/")) return true;
  const ParamRow* row = find_global_param(address);
  if (!row || row->is_command()) return false;
  static constexpr std::string_view kNotHeld[] = {"/ondula/running", "/ondula/link/peers",
                                                  "/ondula/remote/status", "/ondula/out/enabled"};
  for (std::string_view other : kNotHeld) {
    if (address == other) return false;
  }
  return true;
}

// --- Reading -------------------------------------------------------------------------------------

namespace {

void warn(std::string_view what) {
  console_line(fmt::format("[WARN] show.json: {}", what));
}

// A value as a line shows it, cut short when long.
std::string shown(const Json& j) {
  std::string text = j.dump();
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// One entry of the file restored: a failure costs that entry alone, in one line.
template <typename F>
void step(const std::string& label, F&& restore) {
  try {
    restore();
  } catch (const std::exception& e) {
    warn(fmt::format("Skipped {}: {}", label, e.what()));
  }
}

// The section `name` of the show when it is an object; nothing (silently when missing or null).
const Json* section(const Json& show, const char* name) {
  const auto it = show.find(name);
  if (it == show.end() || it->is_null()) return nullptr;
  if (!it->is_object()) {
    warn(fmt::format("Skipped {}: not an object", name));
    return nullptr;
  }
  return &*it;
}

// Typed members of a section: nothing when missing or null, nothing after one line when of the
// wrong type.
class Section {
 public:
  Section(const Json& show, const char* name) : name_(name), json_(section(show, name)) {}
  explicit operator bool() const { return json_ != nullptr; }

  std::optional<double> number(const char* key) const {
    const Json* j = get(key);
    if (j && !j->is_number()) return wrong(key, *j, "is not a number");
    return j ? std::optional(j->get<double>()) : std::nullopt;
  }
  std::optional<bool> flag(const char* key) const {
    const Json* j = get(key);
    if (j && !j->is_boolean()) return wrong(key, *j, "is not true or false");
    return j ? std::optional(j->get<bool>()) : std::nullopt;
  }
  std::optional<std::string> text(const char* key) const {
    const Json* j = get(key);
    if (j && !j->is_string()) return wrong(key, *j, "is not text");
    return j ? std::optional(j->get<std::string>()) : std::nullopt;
  }
  std::optional<std::int64_t> whole(const char* key, std::int64_t min, std::int64_t max) const {
    const Json* j = get(key);
    if (!j) return std::nullopt;
    if (!j->is_number_integer()) return wrong(key, *j, "is not a whole number");
    const std::int64_t n = j->is_number_unsigned() && j->get<std::uint64_t>() > INT64_MAX
                               ? INT64_MAX
                               : j->get<std::int64_t>();
    if (n < min || n > max)
      return wrong(key, *j, fmt::format("is not from {} to {}", min, max).c_str());
    return n;
  }
  // A list member: nothing when missing or null, nothing after one line when no list.
  const Json* list(const char* key) const {
    const Json* j = get(key);
    if (j && !j->is_array()) {
      wrong(key, *j, "is not a list");
      return nullptr;
    }
    return j;
  }
  std::string label(const char* key) const { return fmt::format("{}.{}", name_, key); }

 private:
  const Json* get(const char* key) const {
    if (!json_) return nullptr;
    const auto it = json_->find(key);
    return it == json_->end() || it->is_null() ? nullptr : &*it;
  }
  std::nullopt_t wrong(const char* key, const Json& j, const char* why) const {
    warn(fmt::format("Skipped {}: {} {}", label(key), shown(j), why));
    return std::nullopt;
  }

  const char* name_;
  const Json* json_;
};

void restore_generator(Backend& backend, const Json& show) {
  const Json* generator = section(show, "generator");
  if (!generator) return;
  for (const auto& item : generator->items()) {
    // Named, not bound: a lambda below captures them.
    const std::string& key = item.key();
    const Json& value = item.value();
    const std::string label = "generator." + key;
    const ParamRow* row = find_group_param(key);
    if (!row || row->address.empty()) {
      warn(fmt::format("Skipped {}: no such value", label));
      continue;
    }
    if (value.is_null()) continue;
    const bool fits = row->type == "f"   ? value.is_number()
                      : row->type == "T" ? value.is_boolean()
                                         : value.is_string();
    if (!fits) {
      warn(fmt::format("Skipped {}: {} is not {}", label, shown(value),
                       row->type == "f"   ? "a number"
                       : row->type == "T" ? "true or false"
                                          : "text"));
      continue;
    }
    if (value.is_number()) {
      if (const auto problem = param_value_problem(key, value.get<double>())) {
        warn(fmt::format("Skipped {}: {} is {}", label, shown(value), *problem));
        continue;
      }
    }
    step(label, [&] { backend.write(row->address, json_to_value(value)); });
  }
}

void restore_rig(Backend& backend, const Json& show) {
  const Json* groups = section(show, "attributes");
  if (!groups) return;
  AttributeInput input;
  for (const auto& [name, list] : groups->items()) {
    const std::string label = "attributes." + name;
    if (!list.is_array()) {
      warn(fmt::format("Skipped {}: not a list of targets", label));
      continue;
    }
    std::vector<TargetRecord> records;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Json& t = list[i];
      const std::string target_label = fmt::format("{}[{}]", label, i);
      if (!t.is_object()) {
        warn(fmt::format("Skipped {}: not an object", target_label));
        continue;
      }
      const auto path = t.find("path");
      if (path == t.end() || !path->is_string() || !path->get<std::string>().starts_with('/')) {
        warn(fmt::format("Skipped {}: no OSC path", target_label));
        continue;
      }
      TargetRecord record;
      for (const auto& [key, value] : t.items()) {
        if (!value.is_structured()) record.set(key, json_to_value(value));
      }
      record.set("type", "osc");
      records.push_back(std::move(record));
    }
    if (!records.empty()) input.emplace_back(name, std::move(records));
  }
  step("attributes", [&] { backend.set_attributes(input); });
}

void restore_masters_and_tempo(Backend& backend, const Json& show) {
  const Section masters(show, "masters");
  if (const auto v = masters.number("speed"))
    step(masters.label("speed"), [&] { backend.set_master_speed(*v); });
  if (const auto v = masters.number("size"))
    step(masters.label("size"), [&] { backend.set_master_size(*v); });
  if (const auto v = masters.number("intensity"))
    step(masters.label("intensity"), [&] { backend.set_master_intensity(*v); });
  if (const auto v = masters.flag("blackout"))
    step(masters.label("blackout"), [&] { backend.set_master_blackout(*v); });
  if (const auto v = masters.number("fade"))
    step(masters.label("fade"), [&] { backend.set_fade_time(*v); });

  const Section tempo(show, "tempo");
  // The default tempo is what a beat clock starts with: setting it would only make the clock
  // (two threads) for a run that may never read a beat.
  if (const auto v = tempo.number("bpm");
      v && Value(*v) != find_global_param("/ondula/bpm")->default_value)
    step(tempo.label("bpm"), [&] { backend.set_bpm(*v); });
  if (tempo.flag("link") == std::optional(true))
    step(tempo.label("link"), [&] { backend.set_link_enabled(true); });
}

// "destinations": the list when it holds more than the target alone, or a form of its own. An
// entry that is no usable destination is skipped with its line; the others stay.
void restore_destinations(Backend& backend, const Section& output) {
  const Json* list = output.list("destinations");
  if (!list) return;
  std::vector<OutDestination> destinations;
  for (const Json& entry : *list) {
    const std::string label = output.label("destinations");
    step(label, [&] {
      if (!entry.is_string()) throw std::invalid_argument(shown(entry) + " is not text");
      const OutDestination d = parse_out_destination(entry.get<std::string>());
      if (destinations.size() == kMaxOutDestinations) {
        throw std::invalid_argument(fmt::format("more than {}", kMaxOutDestinations));
      }
      if (std::none_of(destinations.begin(), destinations.end(),
                       [&](const OutDestination& o) { return o.same_place(d); }))
        destinations.push_back(d);
    });
  }
  if (destinations.empty() || destinations == backend.out_destinations()) return;
  step(output.label("destinations"), [&] { backend.set_out_destinations(destinations); });
}

void restore_output(Backend& backend, const Json& show) {
  const Section output(show, "output");
  if (!output) return;
  if (const auto v = output.text("target")) {
    step(output.label("target"), [&] {
      const OutTarget target = parse_out_target(*v);
      backend.set_osc_out_target(target.host, target.port);
    });
  }
  restore_destinations(backend, output);
  if (const auto v = output.number("rate"))
    step(output.label("rate"), [&] { backend.set_osc_out_rate(*v); });
  SendForm form = backend.output_form();
  const SendForm before = form;
  if (const auto v = output.whole("burst", 0, 100000)) form.burst = static_cast<std::size_t>(*v);
  if (const auto v = output.flag("bundle")) form.bundle = *v;
  if (const auto v =
          output.whole("bundle_bytes", SendForm::kMinBundleBytes, SendForm::kMaxBundleBytes))
    form.bundle_bytes = static_cast<std::size_t>(*v);
  if (const auto v = output.flag("quiet")) form.quiet = *v;
  if (form.burst != before.burst || form.bundle != before.bundle ||
      form.bundle_bytes != before.bundle_bytes || form.quiet != before.quiet)
    step("output", [&] { backend.set_output_form(form); });
  if (const auto v = output.flag("universe_blobs"))
    step(output.label("universe_blobs"), [&] { backend.set_universe_blobs(*v); });
}

void restore_remote(Backend& backend, const Json& show) {
  const Section remote(show, "remote");
  if (!remote) return;
  if (const auto v = remote.flag("enabled")) backend.write_osc_enabled(*v);
  if (const auto v = remote.whole("port", 0, 65535)) backend.write_osc_port(*v);
  if (const auto v = remote.text("bind")) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, v->c_str(), &parsed) == 1) {
      backend.set_osc_bind(*v);
    } else {
      warn(fmt::format("Skipped {}: '{}' is no IPv4 address", remote.label("bind"), *v));
    }
  }
  if (const Json* list = remote.list("feedback")) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Json& entry = (*list)[i];
      const std::string label = fmt::format("{}[{}]", remote.label("feedback"), i);
      if (!entry.is_string()) {
        warn(fmt::format("Skipped {}: {} is not HOST:PORT text", label, shown(entry)));
        continue;
      }
      step(label, [&] {
        const OutTarget target =
            parse_out_target(entry.get<std::string>(), backend.allow_broadcast());
        if (const auto problem = backend.feedback().add(target.host, target.port))
          throw std::invalid_argument(*problem);
      });
    }
  }
}

// Temporary files of a run that was killed while it saved: ".ondula-{pid}-{n}.tmp" of a process
// that is gone. A running program's own are left alone.
void remove_stale_temporaries(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".ondula-") || !name.ends_with(".tmp")) continue;
    int pid = 0;
    const char* digits = name.data() + 8;
    const auto [ptr, error] = std::from_chars(digits, name.data() + name.size(), pid);
    if (error != std::errc() || ptr == digits || *ptr != '-' || pid <= 0) continue;
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code gone;
    // One that cannot go now goes at a later start; it is never read.
    if (!fs::remove(it->path(), gone) && gone) continue;
  }
}

RestoreOutcome set_aside(const fs::path& path, std::string_view why) {
  fs::path bad = path;
  bad += ".bad";
  std::error_code ec;
  fs::rename(path, bad, ec);
  if (ec) {
    warn(fmt::format("{} is no show ({}) and could not be set aside ({}); starting fresh",
                     path.string(), why, ec.message()));
  } else {
    warn(fmt::format("{} is no show ({}); set aside as {}, starting fresh", path.string(), why,
                     bad.string()));
  }
  return RestoreOutcome::set_aside;
}

}  // namespace

void restore_show_json(Backend& backend, const Json& show) {
  const ChangeOriginScope origin(ChangeOrigin::restore);
  if (const auto v = show.find("version"); v != show.end() && !v->is_number_integer()) {
    warn(fmt::format("version {} is not a whole number; reading what this version knows",
                     shown(*v)));
  }
  // The generator's values first: they seed the sets of the groups the rig then makes.
  restore_generator(backend, show);
  restore_rig(backend, show);
  apply_group_params(backend, show, [](std::string_view line) { warn(line); });
  restore_masters_and_tempo(backend, show);
  restore_output(backend, show);
  restore_remote(backend, show);
}

RestoreOutcome restore_show_file(Backend& backend, const fs::path& path) {
  if (path.has_parent_path()) remove_stale_temporaries(path.parent_path());
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    console_line(fmt::format("[Show] No saved show at {}; starting fresh.", path.string()));
    return RestoreOutcome::missing;
  }
  Json show;
  try {
    show = read_json_file(path);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::file_too_large) return set_aside(path, e.what());
    warn(fmt::format("cannot read {}: {}; starting fresh", path.string(), e.what()));
    return RestoreOutcome::unreadable;
  } catch (const std::exception& e) {
    return set_aside(path, fmt::format("not JSON: {}", e.what()));
  }
  if (!show.is_object())
    return set_aside(path, fmt::format("{} is not an object", show.type_name()));
  restore_show_json(backend, show);
  std::size_t targets = 0;
  const AttributeMap rig = backend.get_attributes();
  for (const AttributeGroup& group : rig)
    targets += osc_target_count(group);
  console_line(fmt::format("[Show] Restored {}: {} groups, {} targets.", path.string(), rig.size(),
                           targets));
  return RestoreOutcome::restored;
}

}  // namespace ondula
