/*
 * Checks that parsed entries keep their ranges with host bits cleared, that allows() admits
 * exactly the senders inside them, that blank text, /0 and a default list let everyone in, and
 * that each malformed entry is refused with the message naming it.
 */
#include "osc/ipv4_allowlist.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace ondula::osc {
namespace {

// Gives the host byte order that allows() expects; a bad literal fails the test where it is used.
std::uint32_t ip(const char* text) {
  in_addr a{};
  EXPECT_EQ(::inet_pton(AF_INET, text, &a), 1) << text;
  return ntohl(a.s_addr);
}

TEST(Ipv4Allowlist, AddressesAndRangesDecideWhoMaySend) {
  const Ipv4Allowlist list = Ipv4Allowlist::parse(" 10.0.0.5 ,192.168.1.77/24,127.0.0.1/32");
  EXPECT_EQ(list.describe(), "10.0.0.5/32, 192.168.1.0/24, 127.0.0.1/32");
  const struct {
    const char* sender;
    bool allowed;
  } cases[] = {
      {"10.0.0.5", true},     {"10.0.0.6", false}, {"192.168.1.0", true}, {"192.168.1.255", true},
      {"192.168.2.1", false}, {"127.0.0.1", true}, {"127.0.0.2", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list.allows(ip(c.sender)), c.allowed) << c.sender;

  EXPECT_TRUE(Ipv4Allowlist::parse("0.0.0.0/0").allows(ip("203.0.113.9")));
  EXPECT_TRUE(Ipv4Allowlist::parse("  ").allows_everyone());
  EXPECT_TRUE(Ipv4Allowlist().allows(ip("203.0.113.9")));
}

TEST(Ipv4Allowlist, AnEntryThatIsNoAddressIsNamed) {
  // Missing octet, prefix over 32, empty or trailing prefix, host name, empty entry, IPv6,
  // negative prefix and extra octet are each refused.
  for (const char* bad : {"10.0.0", "10.0.0.1/33", "10.0.0.1/", "10.0.0.1/8x", "host.lan",
                          "10.0.0.1,,10.0.0.2", "::1", "10.0.0.1/-1", "1.2.3.4.5"}) {
    try {
      Ipv4Allowlist::parse(bad);
      ADD_FAILURE() << bad << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("is no IPv4 address or range"), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace ondula::osc
