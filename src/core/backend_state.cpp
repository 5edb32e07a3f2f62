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

using Reader = std::function<Value(const Backend&)>;

Value whole(std::size_t n) {
  return static_cast<std::int64_t>(n);
}

// One reader per readable global row; param_table_test checks that none is missing.
const std::unordered_map<std::string_view, Reader>& readers() {
  static const std::unordered_map<std::string_view, Reader> kReaders = {
      {"/ondula/wave", [](const Backend& b) { return Value(b.shape_name()); }},
      {"/ondula/speed", [](const Backend& b) { return Value(b.speed()); }},
      {"/ondula/amp", [](const Backend& b) { return Value(b.amp()); }},
      {"/ondula/offset", [](const Backend& b) { return Value(b.offset()); }},
      {"/ondula/env/rise", [](const Backend& b) { return Value(b.env_rise()); }},
      {"/ondula/env/high", [](const Backend& b) { return Value(b.env_high()); }},
      {"/ondula/env/fall", [](const Backend& b) { return Value(b.env_fall()); }},
      {"/ondula/env/low", [](const Backend& b) { return Value(b.env_low()); }},
      {"/ondula/gate", [](const Backend& b) { return Value(b.gate_blackout()); }},
      {"/ondula/blackout", [](const Backend& b) { return Value(b.blackout_dmx() / 255.0); }},
      {"/ondula/noiser/enabled", [](const Backend& b) { return Value(b.noiser_enabled()); }},
      {"/ondula/noiser/depth", [](const Backend& b) { return Value(b.noiser_depth()); }},
      {"/ondula/noiser/rate", [](const Backend& b) { return Value(b.noiser_rate()); }},
      {"/ondula/phase/spread", [](const Backend& b) { return Value(b.phase_spread()); }},
      {"/ondula/phase/offset", [](const Backend& b) { return Value(b.phase_offset_deg()); }},
      {"/ondula/master/speed", [](const Backend& b) { return Value(b.master_speed()); }},
      {"/ondula/master/size", [](const Backend& b) { return Value(b.master_size()); }},
      {"/ondula/bpm", [](const Backend& b) { return Value(b.bpm()); }},
      {"/ondula/master/intensity", [](const Backend& b) { return Value(b.master_intensity()); }},
      {"/ondula/master/blackout",
       [](const Backend& b) { return Value(std::int64_t{b.master_blackout() ? 1 : 0}); }},
      {"/ondula/effect/fade", [](const Backend& b) { return Value(b.fade_time()); }},
      {"/ondula/link", [](const Backend& b) { return Value(b.link_enabled()); }},
      {"/ondula/link/peers", [](const Backend& b) { return whole(b.link_peers()); }},
      {"/ondula/running", [](const Backend& b) { return Value(b.running()); }},
      {"/ondula/out/target",
       [](const Backend& b) {
         return Value(fmt::format("{}:{}", b.osc_out_ip(), b.osc_out_port()));
       }},
      {"/ondula/out/destinations",
       [](const Backend& b) { return Value(out_destinations_text(b.out_destinations())); }},
      {"/ondula/out/enabled", [](const Backend& b) { return Value(b.osc_out_enabled()); }},
      {"/ondula/out/rate", [](const Backend& b) { return Value(b.osc_out_rate_hz()); }},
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
      {"/ondula/out/blob", [](const Backend& b) { return Value(b.universe_blobs()); }},
      {"/ondula/remote/enabled", [](const Backend& b) { return Value(b.osc_enabled()); }},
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
  return kReaders;
}

using Writer = void (Backend::*)(const Value&);

// The setter of each writable global row that holds a value (commands have routes of their own).
const std::unordered_map<std::string_view, Writer>& writers() {
  static const std::unordered_map<std::string_view, Writer> kWriters = {
      {"/ondula/wave", &Backend::set_wave},
      {"/ondula/speed", &Backend::set_speed},
      {"/ondula/amp", &Backend::set_amp},
      {"/ondula/offset", &Backend::set_offset},
      {"/ondula/env/rise", &Backend::set_env_rise},
      {"/ondula/env/high", &Backend::set_env_high},
      {"/ondula/env/fall", &Backend::set_env_fall},
      {"/ondula/env/low", &Backend::set_env_low},
      {"/ondula/gate", &Backend::set_gate_blackout},
      {"/ondula/blackout", &Backend::set_blackout},
      {"/ondula/noiser/enabled", &Backend::set_noiser_enabled},
      {"/ondula/noiser/depth", &Backend::set_noiser_depth},
      {"/ondula/noiser/rate", &Backend::set_noiser_rate},
      {"/ondula/phase/spread", &Backend::set_phase_spread},
      {"/ondula/phase/offset", &Backend::set_phase_offset_deg},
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
  const auto it = writers().find(address);
  if (it == writers().end()) return false;
  (this->*(it->second))(value);
  return true;
}

Value Backend::read(std::string_view address) const {
  const auto it = readers().find(address);
  return it == readers().end() ? Value() : it->second(*this);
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
      if (row.scope == ParamScope::group && !row.address.empty())
        show.generator.emplace_back(std::string(row.key), read(row.address));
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
  show.remote_enabled = osc_enabled();
  show.remote_port = osc_port();
  show.remote_bind = osc_bind();
  show.feedback = feedback().destinations();
  return show;
}

}  // namespace ondula
