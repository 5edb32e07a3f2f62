/*
 * Turns a comma list of IPv4 addresses and CIDR ranges into network and mask pairs in host byte
 * order, tests a sender against them, and writes them back in CIDR form. Each entry is stored with
 * its host bits already cleared, so allows() needs one mask-and-compare per entry, and an empty
 * list allows every address.
 */
#include "osc/ipv4_allowlist.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

#include "base/text.h"

namespace ondula::osc {

Ipv4Allowlist Ipv4Allowlist::parse(std::string_view text) {
  Ipv4Allowlist list;
  // Blank text gives the empty list that allows everyone, rather than being refused as one empty
  // entry.
  if (trim(text).empty()) return list;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view entry = trim(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    const auto refuse = [&] {
      throw std::invalid_argument(fmt::format(
          "'{}' is no IPv4 address or range (such as 10.0.0.5 or 192.168.1.0/24)", entry));
    };
    const std::size_t slash = entry.find('/');
    const std::string address(entry.substr(0, slash));
    int prefix = 32;
    if (slash != std::string_view::npos) {
      const std::string_view digits = entry.substr(slash + 1);
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      // The end check refuses trailing text such as "8x"; from_chars takes a minus sign, so "-1"
      // is caught by the range check instead.
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
          prefix < 0 || prefix > 32) {
        refuse();
      }
    }
    in_addr parsed{};
    if (address.empty() || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) refuse();
    // A shift by 32 is undefined for a 32-bit value, so /0 gets its zero mask directly; /24 gives
    // 0xFFFFFF00.
    const std::uint32_t mask = prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
    list.nets_.push_back({ntohl(parsed.s_addr) & mask, mask});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return list;
}

bool Ipv4Allowlist::allows(std::uint32_t address) const {
  if (nets_.empty()) return true;
  for (const Net& net : nets_) {
    if ((address & net.mask) == net.address) return true;
  }
  return false;
}

std::string Ipv4Allowlist::describe() const {
  std::string out;
  for (const Net& net : nets_) {
    in_addr a{htonl(net.address)};
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    int prefix = 0;
    // The mask's ones are contiguous from the top, so shifting until none is left counts the
    // prefix length.
    for (std::uint32_t m = net.mask; m != 0; m <<= 1)
      ++prefix;
    if (!out.empty()) out += ", ";
    out += fmt::format("{}/{}", text, prefix);
  }
  return out;
}

}  // namespace ondula::osc
