#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondula::osc {

// The senders a UDP endpoint accepts: IPv4 addresses and CIDR ranges. An empty list allows
// everyone, which is what an endpoint does unless the operator narrows it.
class Ipv4Allowlist {
 public:
  // Everyone.
  Ipv4Allowlist() = default;

  // A comma list such as "10.0.0.5, 192.168.1.0/24". Blank text gives everyone. Throws
  // std::invalid_argument naming the first entry that is no dotted IPv4 address with an optional
  // prefix length of 0..32.
  static Ipv4Allowlist parse(std::string_view text);

  // `address` in host byte order.
  bool allows(std::uint32_t address) const;
  bool allows_everyone() const { return nets_.empty(); }
  // The ranges in CIDR form, comma-separated ("10.0.0.5/32, 192.168.1.0/24").
  std::string describe() const;

 private:
  struct Net {
    std::uint32_t address;  // host byte order, host bits cleared
    std::uint32_t mask;
  };
  std::vector<Net> nets_;
};

}  // namespace ondula::osc
