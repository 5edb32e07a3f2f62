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
#include "base/number_format.h"
#include "base/quietly.h"
#include "base/text.h"
#include "core/backend.h"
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
  std::optional<LevelTap::Frame> tapped;
  {
    Lock lock(mutex_);
    if (!osc_out_enabled_) return false;
    if (last_out_ && now - *last_out_ < 1.0 / osc_out_rate_hz_ - kRoundingSlack) return false;
    last_out_ = now;  // accepted, even if it fails below
    if (!tick_plan_ || tick_plan_->version() != targets_version_ ||
        tick_plan_->blobs() != universe_blobs_) {
      tick_plan_ = std::make_unique<TickPlan>(attributes_, universe_blobs_, targets_version_);
    }
    TickPlan& plan = *tick_plan_;
    plan.clear_blob_levels();
    // A view asked for the levels (the window's bars): this tick copies them out as it goes.
    if (level_tap_.wanted()) tapped.emplace();
    try {
      EvalInstant at = eval_instant_locked(viz_now());
      std::vector<double>& levels = plan.levels();
      for (const TickPlan::Group& group : plan.groups()) {
        // A group is evaluated whole before any of its levels is written, so a failing group
        // sends nothing and the groups before it go out.
        eval_group_locked(group.name, at, levels, group.targets);
        const std::size_t n = std::min(group.targets, levels.size());
        for (std::size_t k = 0; k < n; ++k)
          plan.set_level(group.first_target + k, levels[k]);
        if (tapped) {
          tapped->groups.push_back({group.name, tapped->levels.size(), n});
          tapped->levels.insert(tapped->levels.end(), levels.begin(), levels.begin() + n);
        }
        ++groups_done;
      }
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "error";
    }
  }
  if (tapped) level_tap_.offer(std::move(*tapped));
  TickPlan& plan = *tick_plan_;
  // An output that runs with nothing to send is said once, until targets come and go again: a
  // silent wire is the first thing a new operator cannot explain.
  if (plan.messages().empty() != said_no_targets_) {
    said_no_targets_ = !said_no_targets_;
    if (said_no_targets_) {
      console_line(
          "[Backend] WARN: the output runs but has no targets, so nothing is sent: add some "
          "(Attributes, --rig, /ondula/rig/add) or load a look (--preset, /ondula/effect/apply).");
    }
    changes_.publish("/ondula/out/targets", !said_no_targets_);
  }
  if (groups_done == plan.groups().size()) {
    if (!plan.messages().empty()) osc_out_->send_each(plan.messages(), spread, plan.layout());
  } else if (const auto sent = plan.messages_of_first(groups_done); !sent.empty()) {
    osc_out_->send_each(sent, spread);
  }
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
      osc_out_->set_target(ip, port);
      osc_out_->send("/ping", {clock_->wall()});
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
  osc_out_->set_allow_broadcast(on);
}

bool Backend::allow_broadcast() const {
  return allow_broadcast_.load();
}

void Backend::set_osc_out_target(const Value& host, const Value& port) {
  const std::int64_t p = port.to_integer();  // throws before anything changes
  if (p < INT_MIN || p > INT_MAX) {
    throw std::out_of_range("port out of range: " + port.repr());
  }
  std::string ip = host.is_none() ? std::string() : std::string(trim(host.to_text()));
  if (ip.empty()) ip = "127.0.0.1";
  {
    Lock lock(mutex_);
    osc_out_ip_ = ip;
    osc_out_port_ = static_cast<int>(p);
  }
  osc_out_->set_target(ip, p);
  changes_.publish("/ondula/out/target", fmt::format("{}:{}", ip, p));
  console_line(fmt::format("[Backend] OSC OUT target set to {}:{}", remote_text(ip, false), p));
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
  if (!osc_out_enabled()) return;
  // The sender prints a line for each message that leaves; a ping that cannot leave shows by its
  // missing line and never stops the window that asked for it.
  quietly([&] {
    std::vector<OSCSender::Arg> out;
    out.reserve(args.size());
    for (const auto& a : args)
      out.push_back(std::visit([](const auto& v) { return OSCSender::Arg(v); }, a.storage()));
    osc_out_->send(address, out);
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

bool Backend::universe_blobs() const {
  Lock lock(mutex_);
  return universe_blobs_;
}

bool Backend::osc_out_enabled() const {
  Lock lock(mutex_);
  return osc_out_enabled_;
}

std::string Backend::osc_out_ip() const {
  Lock lock(mutex_);
  return osc_out_ip_;
}

int Backend::osc_out_port() const {
  Lock lock(mutex_);
  return osc_out_port_;
}

double Backend::osc_out_rate_hz() const {
  Lock lock(mutex_);
  return osc_out_rate_hz_;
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
      .rate = [this] { return osc_out_rate_hz(); },
      .report =
          [this](const OutputPacer::Window& w) { report_output(w.ticks, w.skipped, w.seconds); },
  });
}

void Backend::start_output() {
  if (!pacer_->running()) report_messages_ = osc_out_->messages_sent();  // no thread reads it yet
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
          .messages = osc_out_->messages_sent(),
          .skipped = pacer_->skipped(),
          .last_period_s = std::chrono::duration<double>(pacer_->last_period()).count()};
}

void Backend::set_output_form(const SendForm& form) {
  osc_out_->set_form(form);
  changes_.publish("/ondula/out/burst", static_cast<std::int64_t>(form.burst));
  changes_.publish("/ondula/out/bundle", form.bundle);
  changes_.publish("/ondula/out/bundle_bytes", static_cast<std::int64_t>(form.bundle_bytes));
  changes_.publish("/ondula/out/quiet", form.quiet);
}

SendForm Backend::output_form() const {
  return osc_out_->form();
}

void Backend::report_output(std::uint64_t ticks, std::uint64_t skipped, double seconds) {
  const std::uint64_t messages = osc_out_->messages_sent();
  const std::uint64_t in_window = messages - report_messages_;
  report_messages_ = messages;
  if (!osc_out_->form().quiet) return;
  const auto [ip, port] = osc_out_->get_target();
  console_line(output_summary_line(in_window, ip, port, seconds, ticks, skipped));
}

}  // namespace ondula
