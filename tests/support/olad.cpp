#include "support/olad.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

#include "support/netns.h"

namespace ondula::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOlad = "/usr/bin/olad";
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Every plugin of olad 0.10.9 but OSC, by its config file's name: each is written disabled.
constexpr std::array<const char*, 20> kOtherPlugins = {
    "artnet",  "dummy",   "e131",       "espnet",           "ftdidmx",  "gpio",     "karate",
    "kinet",   "milinst", "opendmx",    "openpixelcontrol", "pathport", "renard",   "sandnet",
    "shownet", "spi",     "stageprofi", "uartdmx",          "usbdmx",   "usbserial"};

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int free_port(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// olad answers "/get_dmx?u=1" with {"dmx":[0,255,...],"error":""}.
std::optional<std::vector<int>> fetch_dmx(int http_port, int u) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(http_port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request =
        "GET /get_dmx?u=" + std::to_string(u) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[8192];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  const auto key = reply.find("\"dmx\"");
  if (key == std::string::npos) return std::nullopt;
  const auto open = reply.find('[', key);
  const auto close = reply.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::vector<int> levels;
  std::string number;
  for (std::size_t i = open + 1; i <= close; ++i) {
    const char c = reply[i];
    if (c >= '0' && c <= '9') {
      number.push_back(c);
    } else if (!number.empty()) {
      levels.push_back(std::stoi(number));
      number.clear();
    }
  }
  return levels;
}

void OladTest::SetUp() {
  if (::access(kOlad, X_OK) != 0) GTEST_SKIP() << "olad is not installed (Debian's ola)";
  if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const passwd* user = ::getpwnam("olad");
  if (!user) GTEST_SKIP() << "there is no user olad to run olad as (it refuses root)";
  uid_ = user->pw_uid;
  gid_ = user->pw_gid;
  if (const auto why = enter_own_network()) GTEST_SKIP() << *why;

  std::string pattern = (fs::temp_directory_path() / "ondula-ola-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  // olad's user enters the folder and reads (and on exit rewrites) the config in it.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  conf_ = root_ / "conf";
  fs::create_directory(conf_);
  osc_port_ = free_port(SOCK_DGRAM);
  http_port_ = free_port(SOCK_STREAM);
  rpc_port_ = free_port(SOCK_STREAM);
  write_text(conf_ / "ola-osc.conf",
             "enabled = true\ninput_ports = 1\noutput_ports = 0\n"
             "port_0_address = /dmx/universe/%d\nudp_listen_port = " +
                 std::to_string(osc_port_) + "\n");
  for (const char* plugin : kOtherPlugins)
    write_text(conf_ / (std::string("ola-") + plugin + ".conf"), "enabled = false\n");
  // The OSC device's input port 0 (plugin 14, device 1) patched to universe 1.
  write_text(conf_ / "ola-port.conf", "14-1-I-0 = 1\n");
  for (const auto& entry : fs::directory_iterator(conf_))
    ASSERT_EQ(::chown(entry.path().c_str(), uid_, gid_), 0);
  ASSERT_EQ(::chown(conf_.c_str(), uid_, gid_), 0);

  // olad runs on its defaults, every network plugin included, when it cannot read the folder.
  Child check(
      {kSetpriv,
       as_olad({"/bin/sh", "-c", "test -x \"$0\" && test -r \"$0/ola-osc.conf\"", conf_.string()}),
       {}});
  ASSERT_TRUE(check.wait(10s));
  ASSERT_EQ(check.exit_code(), 0) << "olad's user cannot read " << conf_;

  olad_.emplace(
      ChildSpec{kSetpriv,
                as_olad({kOlad, "--config-dir", conf_.string(), "--http-port",
                         std::to_string(http_port_), "--rpc-port", std::to_string(rpc_port_),
                         "--no-register-with-dns-sd", "--log-level", "3"}),
                {}});
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (!universe() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(universe()) << "olad did not answer:\n" << olad_->err();
  // The OSC plugin is the only one olad started ("PluginManager.cpp:...: Started OSC").
  olad_->read_until(
      [](const std::string&, const std::string& err) {
        return err.find("Started OSC") != std::string::npos;
      },
      5s);
  std::size_t started = 0;
  for (std::size_t at = 0; (at = olad_->err().find(": Started ", at)) != std::string::npos; ++at)
    ++started;
  EXPECT_EQ(started, 1u) << olad_->err();
  EXPECT_NE(olad_->err().find(": Started OSC"), std::string::npos) << olad_->err();
}

void OladTest::TearDown() {
  if (olad_) {
    olad_->send_signal(SIGTERM);
    olad_->wait(10s);
  }
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

std::vector<std::string> OladTest::as_olad(std::vector<std::string> command) const {
  std::vector<std::string> args = {"--reuid=" + std::to_string(uid_),
                                   "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace ondula::test
