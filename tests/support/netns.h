#pragma once

// Moves the calling thread (and every process it starts from then on) into a network namespace of
// its own, for tests of peers that open sockets on every interface (Ableton Link, olad): whatever
// they send stays inside it.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace ondula::test {

// Enters a fresh network namespace and, with `loopback_up`, brings its loopback interface up. The
// reason it cannot, or nothing.
inline std::optional<std::string> enter_own_network(bool loopback_up = true) {
  if (::unshare(CLONE_NEWNET) != 0) {
    return std::string("cannot make a network namespace (unshare -n needs root): ") +
           std::strerror(errno);
  }
  if (!loopback_up) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!up) return std::string("cannot bring the loopback interface up: ") + std::strerror(error);
  return std::nullopt;
}

}  // namespace ondula::test
