#include "app/remote_settings.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>

#include "app/startup.h"
#include "base/env.h"
#include "base/text.h"
#include "effects/json.h"
#include "model/value.h"

namespace ondula {
namespace {

constexpr long long kMaxLimit = 10'000'000;

std::size_t read_limit(const char* name, std::size_t fallback, long long min = 0,
                       long long max = kMaxLimit) {
  const std::optional<std::string> text = get_env(name);
  if (!text) return fallback;
  const std::string_view digits = trim(*text);
  long long value = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      value < min || value > max) {
    throw BadSetting(
        fmt::format("{} must be a whole number from {} to {}, got '{}'", name, min, max, *text));
  }
  return static_cast<std::size_t>(value);
}

// The first port of the remote-control scan as Backend reads it (0: from 8000); what it cannot
// read, or no port, ends start-up rather than leaving remote control off without a word.
void check_osc_port() {
  const std::optional<std::string> text = get_env("ONDULA_OSC_PORT");
  if (!text) return;
  std::optional<std::int64_t> port;
  try {
    port = Value(*text).to_integer();
  } catch (const std::exception&) {
    port.reset();  // no whole number: said below
  }
  if (!port || *port < 0 || *port > 65535) {
    throw BadSetting(fmt::format(
        "ONDULA_OSC_PORT must be a whole number from 0 to 65535 (0: from 8000), got '{}'", *text));
  }
}

}  // namespace

RemoteSettings read_remote_settings(const Options& options) {
  RemoteSettings settings;
  if (options.osc_bind) {
    in_addr parsed{};
    const std::string address(trim(*options.osc_bind));
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
      throw BadSetting(fmt::format(
          "--osc-bind needs a local IPv4 address such as 127.0.0.1 or 0.0.0.0, got '{}'",
          *options.osc_bind));
    }
    settings.bind = address;
  }
  check_osc_port();
  if (const auto allow = get_env("ONDULA_OSC_ALLOW")) {
    // Set but blank is a mistake, not a wish to allow everyone: unset allows everyone.
    if (trim(*allow).empty()) {
      throw BadSetting(
          "ONDULA_OSC_ALLOW is empty: name the senders (10.0.0.5,192.168.1.0/24), or unset it to "
          "allow everyone");
    }
    try {
      settings.allow = osc::Ipv4Allowlist::parse(*allow);
    } catch (const std::invalid_argument& e) {
      throw BadSetting(fmt::format("ONDULA_OSC_ALLOW: {}", e.what()));
    }
  }
  const std::optional<std::string> http = options.http ? options.http : get_env("ONDULA_HTTP_PORT");
  if (http) {
    const std::string_view digits = trim(*http);
    int port = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        port < 0 || port > 65535) {
      throw BadSetting(
          fmt::format("{} must be a TCP port from 1 to 65535, or 0 for no web server, got '{}'",
                      options.http ? "--http" : "ONDULA_HTTP_PORT", *http));
    }
    settings.http_port =
        port == 0 ? std::nullopt : std::optional<std::uint16_t>(static_cast<std::uint16_t>(port));
  }
  settings.http_max_clients =
      read_limit("ONDULA_HTTP_MAX_CLIENTS", settings.http_max_clients, 1, 4096);
  settings.mdns = !options.no_mdns;
  settings.web_page = !options.no_web;
  if (const auto pin = options.web_pin ? options.web_pin : get_env("ONDULA_WEB_PIN")) {
    if (trim(*pin).empty() || trim(*pin).size() > 64) {
      throw BadSetting(fmt::format("{} must hold 1 to 64 characters",
                                   options.web_pin ? "--web-pin" : "ONDULA_WEB_PIN"));
    }
    settings.web_pin = std::string(trim(*pin));
  }
  settings.limits.max_groups = read_limit("ONDULA_MAX_GROUPS", settings.limits.max_groups);
  settings.limits.max_overrides = read_limit("ONDULA_MAX_OVERRIDES", settings.limits.max_overrides);
  settings.limits.max_effects = read_limit("ONDULA_MAX_EFFECTS", settings.limits.max_effects);
  // No larger than the effect reader reads back.
  settings.limits.max_effect_bytes =
      std::uint64_t{read_limit("ONDULA_MAX_EFFECT_MB", settings.limits.max_effect_bytes >> 20, 1,
                               static_cast<long long>(kMaxEffectFileBytes >> 20))}
      << 20;
  return settings;
}

void apply_remote_settings(Backend& backend, const RemoteSettings& settings) {
  if (settings.bind) backend.set_osc_bind(*settings.bind);
  backend.set_osc_allow(settings.allow);
  backend.set_store_limits(settings.limits);
}

}  // namespace ondula
