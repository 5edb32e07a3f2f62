#include "core/out_target.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <stdexcept>

#include "base/text.h"
#include "osc/osc_out.h"

namespace ondula {

std::optional<std::string> broadcast_kind(std::string_view ipv4) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, std::string(ipv4).c_str(), &parsed) != 1) return std::nullopt;
  const std::uint32_t a = ntohl(parsed.s_addr);
  if (a == 0) return "the unspecified address";
  if (a == 0xffffffffu) return "a broadcast address";
  if ((a >> 28) == 0xe) return "a multicast address";
  // A subnet's broadcast address is known only from the interfaces on it. Without a list of
  // them (the system refuses), the checks above are what is left.
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  bool broadcast = false;
  for (const ifaddrs* i = list; i && !broadcast; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_BROADCAST) ||
        !i->ifa_broadaddr)
      continue;
    broadcast =
        reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr == parsed.s_addr;
  }
  ::freeifaddrs(list);
  if (broadcast) return "a broadcast address";
  return std::nullopt;
}

std::optional<std::string> out_target_problem(std::string_view host, std::int64_t port,
                                              bool allow_broadcast) {
  if (port < 1 || port > 65535) return fmt::format("port {} is not 1 to 65535", port);
  host = trim(host);
  if (host.empty()) return std::string("the host is empty");
  std::string ipv4;
  try {
    ipv4 = OSCSender::to_ipv4_literal(host, port);
  } catch (const std::exception&) {
    return fmt::format("host {} has no IPv4 address", remote_text(host));
  }
  if (!allow_broadcast) {
    if (const auto kind = broadcast_kind(ipv4)) {
      return fmt::format("{} is {} (--allow-broadcast sends there)", remote_text(host), *kind);
    }
  }
  return std::nullopt;
}

OutTarget parse_out_target(std::string_view text, bool allow_broadcast) {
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
  if (auto problem = out_target_problem(host, port, allow_broadcast)) {
    throw std::invalid_argument(fmt::format("'{}': {}", text, *problem));
  }
  return {std::string(trim(host)), static_cast<int>(port)};
}

std::string_view out_form_name(OutForm form) {
  switch (form) {
    case OutForm::follow:
      return "follow";
    case OutForm::message:
      return "message";
    case OutForm::bundle:
      return "bundle";
    case OutForm::blob:
      return "blob";
  }
  return "follow";
}

std::optional<OutForm> parse_out_form(std::string_view name) {
  const std::string lower = to_lower(trim(name));
  for (const OutForm form : {OutForm::follow, OutForm::message, OutForm::bundle, OutForm::blob}) {
    if (lower == out_form_name(form)) return form;
  }
  return std::nullopt;
}

std::string out_destination_text(const OutDestination& destination) {
  std::string text = fmt::format("{}:{}", destination.host, destination.port);
  if (destination.form != OutForm::follow) text.append(",").append(out_form_name(destination.form));
  return text;
}

OutDestination parse_out_destination(std::string_view text, bool allow_broadcast) {
  OutForm form = OutForm::follow;
  std::string_view place = text;
  if (const auto comma = text.rfind(','); comma != std::string_view::npos) {
    const auto parsed = parse_out_form(text.substr(comma + 1));
    if (!parsed) {
      throw std::invalid_argument(fmt::format(
          "'{}': the form after the comma is not follow, message, bundle or blob", text));
    }
    form = *parsed;
    place = text.substr(0, comma);
  }
  const OutTarget target = parse_out_target(place, allow_broadcast);
  return {target.host, target.port, form};
}

std::string out_destinations_text(const std::vector<OutDestination>& destinations) {
  std::string text;
  for (const OutDestination& d : destinations) {
    if (!text.empty()) text.append(", ");
    text.append(out_destination_text(d));
  }
  return text;
}

}  // namespace ondula
