// Backend: the publishing tick and the OSC output settings.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <variant>

#include "base/console.h"
#include "base/env.h"
#include "base/number_format.h"
#include "base/quietly.h"
#include "base/text.h"
#include "core/backend.h"
#include "core/intensity.h"
#include "core/output_pacer.h"
#include "core/tick_plan.h"
#include "core/wire_value.h"
#include "osc/osc_out.h"

namespace ondula {
namespace {

bool starts_with_lower(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = path[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool Backend::use_byte_payload(std::string_view path) {
  // Most paths are ruled out by their first two characters.
  if (path.size() < 5 || path[0] != '/') return false;
  const char second = static_cast<char>(path[1] | 0x20);  // 'C' and 'c' alike, 'S' and 's' alike
  if (second != 'c' && second != 's') return false;
  return starts_with_lower(path, "/circ") || starts_with_lower(path, "/sub/") ||
         starts_with_lower(path, "/substick");
}

void Backend::tick_and_publish() {
  double rate;
  {
    Lock lock(mutex_);
    rate = osc_out_rate_hz_;
  }
  tick_and_publish_at(clock_->monotonic(),
                      {std::chrono::steady_clock::now(), OutputPacer::period_of(rate) / 2});
}

bool Backend::tick_and_publish_at(double now, const SendSpread& spread) {
  // Deadlines t0 + k / rate, read as doubles, may come out a rounding error short of a period.
  constexpr double kRoundingSlack = 1e-9;
  std::lock_guard publish(publish_mutex_);
  std::string error;
  std::size_t groups_done = 0;
  Senders out;
  std::array<bool, kMaxOutDestinations> blob{};
  bool plain_needed = false;
  bool blob_needed = false;
  std::optional<LevelTap::Frame> tapped;
  {
    Lock lock(mutex_);
    if (!osc_out_enabled_) return false;
    if (last_out_ && now - *last_out_ < 1.0 / osc_out_rate_hz_ - kRoundingSlack) return false;
    last_out_ = now;  // accepted, even if it fails below
    out = senders();
    // One evaluation for every destination: the plans of the forms in use take the same levels.
    for (std::size_t d = 0; d < out.count; ++d) {
      blob[d] = out.form[d] == OutForm::blob || (out.form[d] == OutForm::follow && universe_blobs_);
      (blob[d] ? blob_needed : plain_needed) = true;
    }
    if (fade_ && fade_->over(now)) {
      fade_.reset();  // its dropped targets go with the plans made without them
      ++fade_generation_;
    }
    if (!tick_plan_ || tick_plan_->version() != targets_version_ ||
        plan_fade_generation_ != fade_generation_) {
      make_tick_plan_locked();
    }
    TickPlan* const plain = plain_needed ? tick_plan_.get() : nullptr;
    TickPlan* const blobs = blob_needed ? blob_plan_.get() : nullptr;
    for (TickPlan* plan : {plain, blobs}) {
      if (plan) plan->clear_blob_levels();
    }
    const TickPlan& any = plain ? *plain : *blobs;
    const auto set_level = [&](std::size_t target, double level) {
      for (TickPlan* plan : {plain, blobs}) {
        if (plan) plan->set_level(target, level);
      }
    };
    // A view asked for the levels (the window's bars): this tick copies them out as it goes.
    if (level_tap_.wanted()) tapped.emplace();
    try {
      EvalInstant at = eval_instant_locked(viz_now());
      const double a = fade_ ? fade_->progress(now) : 1.0;
      if (fade_) eval_fade_from_locked(at);
      const double dimmed = master_blackout_ ? 0.0 : master_intensity_;
      std::vector<double>& levels = (plain ? plain : blobs)->levels();
      const auto& groups = any.groups();
      for (std::size_t g = 0; g < groups.size(); ++g) {
        const TickPlan::Group& group = groups[g];
        if (plan_has_dropped_ && g + 1 == groups.size()) {
          // A fade's dropped targets: fading out, or holding, each as its old group was.
          for (std::size_t k = 0; k < group.targets; ++k) {
            const std::size_t target = group.first_target + k;
            const double level = fade_->dropped_level(k, a);
            wire_levels_[target] = level;
            set_level(target, wire_sources_[target].intensity ? level * dimmed : level);
          }
          ++groups_done;
          continue;
        }
        // A group is evaluated whole before any of its levels is written, so a failing group
        // sends nothing and the groups before it go out.
        eval_group_locked(group.name, at, levels, group.targets);
        const auto own = attr_params_.find(group.name);
        const bool intensity = plan_rig_intensity_[g] != 0 ||
                               marked_intensity(own == attr_params_.end() ? nullptr : &own->second);
        const double factor = intensity ? dimmed : 1.0;
        const std::size_t n = std::min(group.targets, levels.size());
        if (tapped) tapped->groups.push_back({group.name, tapped->levels.size(), n});
        for (std::size_t k = 0; k < n; ++k) {
          const std::size_t target = group.first_target + k;
          const double level = fade_ ? fade_->level(target, levels[k], a) : levels[k];
          wire_levels_[target] = level;
          set_level(target, level * factor);
          // The bars show what the wire carries.
          if (tapped) tapped->levels.push_back(level * factor);
        }
        ++groups_done;
      }
      wire_ticked_ = true;
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "error";
    }
  }
  if (tapped) level_tap_.offer(std::move(*tapped));
  TickPlan* const plain = plain_needed ? tick_plan_.get() : nullptr;
  TickPlan* const blobs = blob_needed ? blob_plan_.get() : nullptr;
  const TickPlan& any = plain ? *plain : *blobs;
  // An output that runs with nothing to send is said once, until targets come and go again: a
  // silent wire is the first thing a new operator cannot explain.
  if (any.messages().empty() != said_no_targets_) {
    said_no_targets_ = !said_no_targets_;
    if (said_no_targets_) {
      console_line(
          "[Backend] WARN: the output runs but has no targets, so nothing is sent: add some "
          "(Attributes, --rig, /ondula/rig/add) or load a look (--preset, /ondula/effect/apply).");
    }
    changes_.publish("/ondula/out/targets", !said_no_targets_);
  }
  const bool whole = groups_done == any.groups().size();
  std::vector<OSCSender::Message> plain_part, blob_part;  // a tick cut short: rare
  if (!whole) {
    if (plain) plain_part = plain->messages_of_first(groups_done);
    if (blobs) blob_part = blobs->messages_of_first(groups_done);
  }
  std::array<OSCSender::TickJob, kMaxOutDestinations> jobs;
  std::size_t count = 0;
  for (std::size_t d = 0; d < out.count; ++d) {
    TickPlan& plan = blob[d] ? *blobs : *plain;
    const std::span<const OSCSender::Message> messages =
        whole ? plan.messages()
              : std::span<const OSCSender::Message>(blob[d] ? blob_part : plain_part);
    if (messages.empty()) continue;
    jobs[count++] = {out.sender[d].get(), messages, whole ? plan.layout() : 0};
  }
  if (count > 0) OSCSender::send_ticks(std::span(jobs).first(count), spread);
  if (!error.empty()) console_line("[Backend] tick_and_publish error: " + error);
  return true;
}

void Backend::set_osc_out_enabled(const Value& on) {
  const bool flag = on.truthy();
  std::string ip;
  int port;
  {
    Lock lock(mutex_);
    osc_out_enabled_ = flag;
    ip = osc_out_ip_;
    port = osc_out_port_;
  }
  changes_.publish("/ondula/out/enabled", flag);
  if (flag) {
    try {
      // Each destination's name is resolved again: the network may have changed meanwhile.
      const Senders out = senders();
      for (std::size_t k = 0; k < out.count; ++k) {
        out.sender[k]->rebuild();
        out.sender[k]->send("/ping", {clock_->wall()});
      }
    } catch (const std::exception& e) {
      console_line(std::string("[Backend] osc ping failed: ") + e.what());
      return;
    }
  }
  console_line(
      fmt::format("[Backend] OSC OUT enabled={} target={}:{}", format_bool(flag), ip, port));
}

void Backend::set_allow_broadcast(bool on) {
  allow_broadcast_.store(on);
  const Senders out = senders();
  for (std::size_t k = 0; k < out.count; ++k)
    out.sender[k]->set_allow_broadcast(on);
}

bool Backend::allow_broadcast() const {
  return allow_broadcast_.load();
}

void Backend::set_osc_out_rate(const Value& hz) {
  const double rate = hz.to_real();
  if (!(rate >= kMinOutRateHz && rate <= kMaxOutRateHz)) {
    throw std::out_of_range(
        fmt::format("output rate must be from {:g} to {:g} ticks per second, got {}", kMinOutRateHz,
                    kMaxOutRateHz, format_number(rate)));
  }
  Lock lock(mutex_);
  osc_out_rate_hz_ = rate;
  changes_.publish("/ondula/out/rate", rate);
}

void Backend::osc_send(std::string_view address, const std::vector<Value>& args) {
  if (!locked(osc_out_enabled_).truthy()) return;
  // The sender prints a line for each message that leaves; a ping that cannot leave shows by its
  // missing line and never stops the window that asked for it.
  quietly([&] {
    std::vector<OSCSender::Arg> out;
    out.reserve(args.size());
    for (const auto& a : args)
      out.push_back(std::visit([](const auto& v) { return OSCSender::Arg(v); }, a.storage()));
    const Senders senders = this->senders();
    for (std::size_t k = 0; k < senders.count; ++k)
      senders.sender[k]->send(address, out);
  });
}

void Backend::set_universe_blobs(bool on) {
  {
    Lock lock(mutex_);
    if (universe_blobs_ == on) return;
    universe_blobs_ = on;
  }
  changes_.publish("/ondula/out/blob", on);
  console_line(fmt::format("[Backend] OSC OUT universe blobs={}", format_bool(on)));
}

std::string Backend::osc_out_ip() const {
  Lock lock(mutex_);
  return osc_out_ip_;
}

int Backend::osc_out_port() const {
  Lock lock(mutex_);
  return osc_out_port_;
}

// --- Output thread -------------------------------------------------------------------------------

std::unique_ptr<OutputPacer> Backend::make_output_pacer() {
  // The rate limit reads this Backend's clock: each deadline is placed on it, so the thread's
  // ticks are exactly one period apart there whatever the clock is.
  const double clock_base = clock_->monotonic();
  const MonoTime mono_base = std::chrono::steady_clock::now();
  return std::make_unique<OutputPacer>(OutputPacer::Options{
      .tick =
          [this, clock_base, mono_base](MonoTime deadline, const SendSpread& spread) {
            const double at =
                clock_base + std::chrono::duration<double>(deadline - mono_base).count();
            return tick_and_publish_at(at, spread);
          },
      .rate =
          [this] {
            Lock lock(mutex_);
            return osc_out_rate_hz_;
          },
      .report =
          [this](const OutputPacer::Window& w) { report_output(w.ticks, w.skipped, w.seconds); },
      // ONDULA_REALTIME=0 keeps the thread at normal priority (to compare, or on a machine
      // where it should not take the lead).
      .realtime = get_env("ONDULA_REALTIME") != std::optional<std::string>("0"),
  });
}

void Backend::start_output() {
  if (!pacer_->running()) report_messages_ = messages_sent();  // no thread reads it yet
  pacer_->start();
}

void Backend::stop_output() {
  pacer_->stop();
}

bool Backend::output_running() const {
  return pacer_->running();
}

OutputCounters Backend::output_counters() const {
  return {.ticks = pacer_->ticks(),
          .messages = messages_sent(),
          .skipped = pacer_->skipped(),
          .last_period_s = std::chrono::duration<double>(pacer_->last_period()).count()};
}

void Backend::set_output_form(const SendForm& form) {
  {
    std::lock_guard lock(outs_mutex_);
    out_form_ = form;
    for (const Out& out : outs_)
      out.sender->set_form(sender_form(form, out.where.form));
  }
  changes_.publish("/ondula/out/burst", static_cast<std::int64_t>(form.burst));
  changes_.publish("/ondula/out/bundle", form.bundle);
  changes_.publish("/ondula/out/bundle_bytes", static_cast<std::int64_t>(form.bundle_bytes));
  changes_.publish("/ondula/out/quiet", form.quiet);
}

SendForm Backend::output_form() const {
  std::lock_guard lock(outs_mutex_);
  return out_form_;
}

void Backend::report_output(std::uint64_t ticks, std::uint64_t skipped, double seconds) {
  const std::uint64_t messages = messages_sent();
  const std::uint64_t in_window = messages - report_messages_;
  report_messages_ = messages;
  if (!output_form().quiet) return;
  std::string where;
  const Senders out = senders();
  for (std::size_t k = 0; k < out.count; ++k) {
    const auto [ip, port] = out.sender[k]->get_target();
    where.append(k ? ", " : "").append(fmt::format("{}:{}", ip, port));
  }
  console_line(output_summary_line(in_window, where, seconds, ticks, skipped));
}

}  // namespace ondula
