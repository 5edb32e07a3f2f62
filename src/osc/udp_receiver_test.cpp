#include "osc/udp_receiver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

namespace ondula::osc {
namespace {

using namespace std::string_view_literals;

int open_fd_count() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr)
    ++n;
  ::closedir(d);
  return n;
}

// Sends from a fresh socket and returns that socket's port.
int send_to(int port, std::string_view payload) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(
      ::sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
      static_cast<ssize_t>(payload.size()));
  sockaddr_in me{};
  socklen_t len = sizeof me;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&me), &len);
  ::close(s);
  return ntohs(me.sin_port);
}

TEST(UdpReceiver, ReceivesWholeDatagramsWithTheirSender) {
  UdpReceiver rx("127.0.0.1", 0);
  ASSERT_GT(rx.port(), 0);
  EXPECT_TRUE(::fcntl(rx.fd(), F_GETFD) & FD_CLOEXEC);

  const std::string big(65000, 'x');
  const int from_port = send_to(rx.port(), "/a\0\0"sv);
  send_to(rx.port(), big);
  Datagram d;
  ASSERT_TRUE(rx.receive(d));
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "/a\0\0"sv);
  EXPECT_EQ(d.sender_ip, "127.0.0.1");
  EXPECT_EQ(d.sender_port, from_port);
  ASSERT_TRUE(rx.receive(d));
  EXPECT_EQ(d.bytes.size(), big.size());
}

TEST(UdpReceiver, WakeEndsABlockedAndEveryLaterReceive) {
  UdpReceiver rx("127.0.0.1", 0);
  Datagram d;
  bool result = true;
  std::thread t([&] { result = rx.receive(d); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.wake();
  t.join();
  EXPECT_FALSE(result);
  send_to(rx.port(), "/a\0\0"sv);
  EXPECT_FALSE(rx.receive(d));
  rx.wake();  // again: harmless
}

TEST(UdpReceiver, BindFailuresCarryTheirCauseAndLeakNothing) {
  UdpReceiver held("0.0.0.0", 0);
  const int fds_before = open_fd_count();
  for (int i = 0; i < 50; ++i) {
    try {
      UdpReceiver again("0.0.0.0", held.port());
      FAIL() << "bound a port in use";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::address_in_use);
    }
  }
  EXPECT_EQ(open_fd_count(), fds_before);

  EXPECT_THROW(UdpReceiver("0.0.0.0", 65536), std::out_of_range);
  EXPECT_THROW(UdpReceiver("0.0.0.0", -1), std::out_of_range);
  EXPECT_THROW(UdpReceiver("localhost", 0), std::invalid_argument);
  EXPECT_EQ(open_fd_count(), fds_before);
}

}  // namespace
}  // namespace ondula::osc
