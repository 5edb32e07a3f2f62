// Backend: starting and stopping the remote-control server.
#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "base/console.h"
#include "base/quietly.h"
#include "core/backend.h"
#include "core/osc_in.h"

namespace ondula {
namespace {

constexpr std::int64_t kDefaultOscPort = 8000;
constexpr std::int64_t kPortsTried = 20;

// What the status strip shows: "listening on 8000", or "off (why)".
void publish_remote_status(ChangeHub& changes, const RemoteStatus& status) {
  changes.publish("/ondula/remote/status", status.listening
                                               ? fmt::format("listening on {}", status.port)
                                               : fmt::format("off ({})", status.off_reason));
}

}  // namespace

std::int64_t Backend::initial_osc_port() {
  const char* env = std::getenv("ONDULA_OSC_PORT");
  if (env == nullptr) return kDefaultOscPort;
  return Value(env).to_integer();
}

std::int64_t Backend::osc_port() const {
  return osc_port_.load();
}

void Backend::write_osc_enabled(bool on) {
  osc_enabled_.store(on);
  changes_.publish("/ondula/remote/enabled", on);
}

void Backend::write_osc_port(std::int64_t port) {
  osc_port_.store(port);
  changes_.publish("/ondula/remote/port", port);
}

void Backend::set_osc_bind(std::string ip) {
  std::lock_guard lock(osc_mutex_);
  osc_bind_ = std::move(ip);
}

std::string Backend::osc_bind() const {
  std::lock_guard lock(osc_mutex_);
  return osc_bind_;
}

void Backend::set_osc_allow(osc::Ipv4Allowlist allow) {
  std::lock_guard lock(osc_mutex_);
  osc_allow_ = std::move(allow);
}

void Backend::set_effect_command_handler(EffectCommandHandler handler) {
  effect_commands_.store(handler ? std::make_shared<const EffectCommandHandler>(std::move(handler))
                                 : nullptr);
}

std::shared_ptr<const EffectCommandHandler> Backend::effect_command_handler() const {
  return effect_commands_.load();
}

RemoteStatus Backend::remote_status() const {
  return *remote_status_.load();
}

void Backend::start_osc() {
  std::lock_guard lock(osc_mutex_);
  if (osc_in_) return;
  if (!osc_enabled_.load()) {
    remote_status_.store(std::make_shared<const RemoteStatus>(
        RemoteStatus{.listening = false, .port = 0, .off_reason = "disabled"}));
    publish_remote_status(changes_, *remote_status_.load());
    return;
  }
  const auto off = [this](std::string reason) {
    remote_status_.store(std::make_shared<const RemoteStatus>(
        RemoteStatus{.listening = false, .port = 0, .off_reason = std::move(reason)}));
    publish_remote_status(changes_, *remote_status_.load());
  };
  const std::int64_t set = osc_port_.load();
  const std::int64_t want = set != 0 ? set : kDefaultOscPort;
  const std::int64_t last = want + kPortsTried - 1;
  std::exception_ptr in_use;
  for (std::int64_t p = want; p <= last; ++p) {
    auto server = std::make_shared<OSCInServer>(*this, osc_bind_, p, osc_allow_);
    try {
      server->start();
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::address_in_use) {
        off(e.what());
        throw;
      }
      in_use = std::current_exception();
      continue;
    } catch (const std::exception& e) {
      off(e.what());
      throw;
    }
    osc_in_ = std::move(server);
    osc_port_.store(p);
    remote_status_.store(std::make_shared<const RemoteStatus>(
        RemoteStatus{.listening = true, .port = p, .off_reason = {}}));
    changes_.publish("/ondula/remote/port", p);
    publish_remote_status(changes_, *remote_status_.load());
    console_line(fmt::format("[Backend] OSC started on :{}", p));
    return;
  }
  const std::string message = fmt::format("[Backend] Aucun port OSC libre de {} à {}", want, last);
  off(fmt::format("no free port from {} to {}", want, last));
  try {
    std::rethrow_exception(in_use);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(message));
  }
}

void Backend::stop_osc() {
  std::lock_guard lock(osc_mutex_);
  if (!osc_in_) return;
  // The server is forgotten all the same: it printed its own stop line, and a server that could
  // not join its receive thread has kept what that thread still uses.
  quietly([&] { osc_in_->stop(); });
  osc_in_.reset();
  remote_status_.store(std::make_shared<const RemoteStatus>(
      RemoteStatus{.listening = false, .port = 0, .off_reason = "stopped"}));
  publish_remote_status(changes_, *remote_status_.load());
  console_line("[Backend] OSC stopped.");
}

void Backend::shutdown() {
  stop_osc();
  stop();
}

}  // namespace ondula
