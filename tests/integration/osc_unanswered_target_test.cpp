// A target on the local network that does not answer address resolution: the kernel holds its
// datagrams for about 3 s, and a sender that waited for room would hold the window as long.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/backend.h"

namespace ondula {
namespace {

// An address near the top of the first directly connected IPv4 network (not loopback, not
// point-to-point): nobody is expected to use it. None where there is no such network.
std::optional<std::string> quiet_neighbour_address() {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (const ifaddrs* i = all; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT))) continue;
    const auto own = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    const auto mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    if (~mask < 16) continue;  // too small a network to guess a free address
    const std::uint32_t guess = (own & mask) | (~mask - 9);
    if (guess == own) continue;
    in_addr a{htonl(guess)};
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &a, text, sizeof text)) found = text;
  }
  ::freeifaddrs(all);
  return found;
}

TEST(UnansweredTarget, TicksGoOnWithoutWaitingForTheNetwork) {
  const auto address = quiet_neighbour_address();
  if (!address) GTEST_SKIP() << "no directly connected IPv4 network";
  auto clock = std::make_shared<ManualClock>();
  Backend b(clock);
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= 400; ++i)
    targets.push_back({{"type", "osc"}, {"path", "/circ/" + std::to_string(i) + "/level"}});
  b.set_attributes({{"DIMMER", targets}});
  b.set_osc_out_target(*address, 7000);

  const auto started = std::chrono::steady_clock::now();
  for (int tick = 0; tick < 5; ++tick) {
    clock->advance(0.05);
    b.tick_and_publish();
  }
  // Waiting for room took about 3 s per tick; giving up after a short wait takes far less.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << *address;
}

}  // namespace
}  // namespace ondula
