#include "app/remote_settings.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>

#include "app/startup.h"
#include "base/env.h"
#include "base/text.h"

namespace ondula {
namespace {

constexpr long long kMaxLimit = 10'000'000;

std::size_t read_limit(const char* name, std::size_t fallback) {
  const std::optional<std::string> text = get_env(name);
  if (!text) return fallback;
  const std::string_view digits = trim(*text);
  long long value = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 0 ||
      value > kMaxLimit) {
    throw BadSetting(
        fmt::format("{} must be a whole number from 0 to {}, got '{}'", name, kMaxLimit, *text));
  }
  return static_cast<std::size_t>(value);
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
  if (const auto allow = get_env("ONDULA_OSC_ALLOW")) {
    try {
      settings.allow = osc::Ipv4Allowlist::parse(*allow);
    } catch (const std::invalid_argument& e) {
      throw BadSetting(fmt::format("ONDULA_OSC_ALLOW: {}", e.what()));
    }
  }
  settings.limits.max_groups = read_limit("ONDULA_MAX_GROUPS", settings.limits.max_groups);
  settings.limits.max_overrides = read_limit("ONDULA_MAX_OVERRIDES", settings.limits.max_overrides);
  return settings;
}

void apply_remote_settings(Backend& backend, const RemoteSettings& settings) {
  if (settings.bind) backend.set_osc_bind(*settings.bind);
  backend.set_osc_allow(settings.allow);
  backend.set_store_limits(settings.limits);
}

}  // namespace ondula
