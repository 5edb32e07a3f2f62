#include "core/out_target.h"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

#include "base/text.h"
#include "osc/osc_out.h"

namespace ondula {

std::optional<std::string> out_target_problem(std::string_view host, std::int64_t port) {
  if (port < 1 || port > 65535) return fmt::format("port {} is not 1 to 65535", port);
  if (trim(host).empty()) return std::string("the host is empty");
  try {
    OSCSender::to_ipv4_literal(host, port);
  } catch (const std::exception&) {
    return fmt::format("host '{}' has no IPv4 address", host);
  }
  return std::nullopt;
}

OutTarget parse_out_target(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    throw std::invalid_argument(fmt::format("'{}' is not HOST:PORT", text));
  }
  const std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  std::int64_t port = -1;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) {
    throw std::invalid_argument(
        fmt::format("'{}' is not HOST:PORT (the port is not a number)", text));
  }
  if (auto problem = out_target_problem(host, port)) {
    throw std::invalid_argument(fmt::format("'{}': {}", text, *problem));
  }
  return {std::string(trim(host)), static_cast<int>(port)};
}

}  // namespace ondula
