#pragma once

// What the operator set for remote control before it starts: the local address it binds, the
// senders it accepts and how much remote writes may create in Backend's store.

#include <optional>
#include <stdexcept>
#include <string>

#include "core/backend.h"
#include "osc/ipv4_allowlist.h"

namespace ondula {

struct Options;

// A setting whose value cannot be used; the message names the setting and the value.
class BadSetting : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct RemoteSettings {
  // --osc-bind; none keeps the restored show's address, or every interface (0.0.0.0).
  std::optional<std::string> bind;
  osc::Ipv4Allowlist allow;  // ONDULA_OSC_ALLOW
  // ONDULA_MAX_GROUPS, ONDULA_MAX_OVERRIDES, ONDULA_MAX_EFFECTS, ONDULA_MAX_EFFECT_MB
  StoreLimits limits;
  // --http or ONDULA_HTTP_PORT; none: no web server.
  std::optional<std::uint16_t> http_port = 8080;
  std::size_t http_max_clients = 64;  // ONDULA_HTTP_MAX_CLIENTS
  bool mdns = true;                   // --no-mdns
  bool web_page = true;               // --no-web
  // --web-pin or ONDULA_WEB_PIN; empty: none. Held here alone: never saved nor logged.
  std::string web_pin;
};

// From --osc-bind and the environment. Throws BadSetting for an address that is no dotted IPv4
// address, an allowlist that is blank or has an entry that is no address or range, an
// ONDULA_OSC_PORT that is no whole number from 0 to 65535, or a limit that is no whole number
// from 0 to 10,000,000 (ONDULA_MAX_EFFECT_MB: from 1 to 16).
RemoteSettings read_remote_settings(const Options& options);

// Hands the settings to `backend`; they take effect when remote control starts.
void apply_remote_settings(Backend& backend, const RemoteSettings& settings);

}  // namespace ondula
