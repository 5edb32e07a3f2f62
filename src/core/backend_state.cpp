// Backend: reads of the show's state by the table's address, and the copy of the show.
#include <fmt/format.h>

#include <functional>
#include <stdexcept>
#include <unordered_map>

#include "core/backend.h"
#include "core/feedback_sender.h"
#include "core/param_table.h"

namespace ondula {
namespace {

Value whole(std::size_t n) {
  return static_cast<std::int64_t>(n);
}

using Writer = void (Backend::*)(const Value&);

// The setter of each writable global row that holds a value and is no value of the generator
// (commands have routes of their own).
const std::unordered_map<std::string_view, Writer>& writers() {
  static const std::unordered_map<std::string_view, Writer> kWriters = {
      {"/ondula/master/speed", &Backend::set_master_speed},
      {"/ondula/master/size", &Backend::set_master_size},
      {"/ondula/bpm", &Backend::set_bpm},
      {"/ondula/master/intensity", &Backend::set_master_intensity},
      {"/ondula/master/blackout", &Backend::set_master_blackout},
      {"/ondula/effect/fade", &Backend::set_fade_time},
  };
  return kWriters;
}

}  // namespace

bool Backend::write(std::string_view address, const Value& value) {
  if (address == "/ondula/link") {
    set_link_enabled(value.truthy());
    return true;
  }
  if (address == "/ondula/out/target") {
    // "host:port", as read() gives it.
    const std::string text = value.to_text();
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("expected host:port, not " + text);
    set_osc_out_target(text.substr(0, colon), Value(text.substr(colon + 1)));
    return true;
  }
  if (const ParamRow* row = find_global_param(address); row && row->global_generator()) {
    write_generator(*row, value);
    return true;
  }
  const auto it = writers().find(address);
  if (it == writers().end()) return false;
  (this->*(it->second))(value);
  return true;
}

Value Backend::read(std::string_view address) const {
  if (const ParamRow* row = find_global_param(address); row && row->global_generator()) {
    Lock lock(mutex_);
    return generator_[param_index(*row)];
  }
  // One reader per other readable global row; param_table_test reads every row. Defined here, so
  // the readers reach the fields they read.
  using Reader = std::function<Value(const Backend&)>;
  static const std::unordered_map<std::string_view, Reader> kReaders = {
      {"/ondula/master/speed", [](const Backend& b) { return b.locked(b.master_speed_); }},
      {"/ondula/master/size", [](const Backend& b) { return b.locked(b.master_size_); }},
      {"/ondula/bpm",
       [](const Backend& b) { return Value(b.beats().capture(b.clock_->monotonic()).bpm); }},
      {"/ondula/master/intensity", [](const Backend& b) { return b.locked(b.master_intensity_); }},
      {"/ondula/master/blackout",
       [](const Backend& b) {
         Lock lock(b.mutex_);
         return Value(std::int64_t{b.master_blackout_ ? 1 : 0});
       }},
      {"/ondula/effect/fade", [](const Backend& b) { return b.locked(b.fade_time_s_); }},
      // Does not make the beat clock: one not made yet has never joined anything.
      {"/ondula/link",
       [](const Backend& b) {
         Lock lock(b.mutex_);
         return Value(b.beat_clock_ && b.beat_clock_->link_enabled());
       }},
      {"/ondula/link/peers", [](const Backend& b) { return whole(b.link_peers()); }},
      {"/ondula/running", [](const Backend& b) { return Value(b.running()); }},
      {"/ondula/out/target",
       [](const Backend& b) {
         return Value(fmt::format("{}:{}", b.osc_out_ip(), b.osc_out_port()));
       }},
      {"/ondula/out/destinations",
       [](const Backend& b) { return Value(out_destinations_text(b.out_destinations())); }},
      {"/ondula/out/enabled", [](const Backend& b) { return b.locked(b.osc_out_enabled_); }},
      {"/ondula/out/rate", [](const Backend& b) { return b.locked(b.osc_out_rate_hz_); }},
      {"/ondula/out/targets",
       [](const Backend& b) {
         for (const AttributeGroup& group : b.get_attributes()) {
           if (osc_target_count(group) > 0) return Value(true);
         }
         return Value(!b.output_running());
       }},
      {"/ondula/out/burst", [](const Backend& b) { return whole(b.output_form().burst); }},
      {"/ondula/out/bundle", [](const Backend& b) { return Value(b.output_form().bundle); }},
      {"/ondula/out/bundle_bytes",
       [](const Backend& b) { return whole(b.output_form().bundle_bytes); }},
      {"/ondula/out/quiet", [](const Backend& b) { return Value(b.output_form().quiet); }},
      {"/ondula/out/blob", [](const Backend& b) { return b.locked(b.universe_blobs_); }},
      {"/ondula/remote/enabled", [](const Backend& b) { return Value(b.osc_enabled_.load()); }},
      {"/ondula/remote/port", [](const Backend& b) { return Value(b.osc_port()); }},
      {"/ondula/remote/status",
       [](const Backend& b) {
         const RemoteStatus status = b.remote_status();
         return Value(status.listening ? fmt::format("listening on {}", status.port)
                                       : fmt::format("off ({})", status.off_reason));
       }},
      {"/ondula/feedback",
       [](const Backend& b) { return Value(b.feedback().destinations_text()); }},
  };
  const auto it = kReaders.find(address);
  return it == kReaders.end() ? Value() : it->second(*this);
}

namespace {

// `address`'s value, or an error naming it when it is no readable row.
Value known(const Backend& b, std::string_view address) {
  Value v = b.read(address);
  if (v.is_none()) throw std::invalid_argument("no readable parameter " + std::string(address));
  return v;
}

}  // namespace

double Backend::real(std::string_view address) const {
  return known(*this, address).to_real();
}

bool Backend::flag(std::string_view address) const {
  return known(*this, address).truthy();
}

std::string Backend::text(std::string_view address) const {
  return known(*this, address).to_text();
}

ShowState Backend::show_state() const {
  ShowState show;
  {
    Lock lock(mutex_);
    show.version = changes_.version();
    show.rig = attributes_;
    for (const AttributeGroup& group : attributes_) {
      if (const auto set = attr_params_.find(group.name); set != attr_params_.end())
        show.group_params.emplace(group.name, set->second);
      if (const auto by_target = attr_overrides_.find(group.name);
          by_target != attr_overrides_.end())
        show.target_overrides.emplace(group.name, by_target->second);
    }
    for (const ParamRow& row : param_table()) {
      if (row.global_generator())
        show.generator.emplace_back(std::string(row.key), generator_[param_index(row)]);
    }
    show.master_speed = master_speed_;
    show.master_size = master_size_;
    show.master_intensity = master_intensity_;
    show.master_blackout = master_blackout_;
    show.fade_s = fade_time_s_;
    if (beat_clock_) {
      show.bpm = beat_clock_->capture(clock_->monotonic()).bpm;
      show.link = beat_clock_->link_enabled();
    }
    show.out_host = osc_out_ip_;
    show.out_port = osc_out_port_;
    show.out_rate_hz = osc_out_rate_hz_;
    show.universe_blobs = universe_blobs_;
  }
  show.out_form = output_form();
  show.out_destinations = out_destinations();
  show.remote_enabled = osc_enabled_.load();
  show.remote_port = osc_port();
  show.remote_bind = osc_bind();
  show.feedback = feedback().destinations();
  return show;
}

}  // namespace ondula
