// OLA's daemon (Debian's ola package, olad 0.10.9) as the real controller: the headless program
// drives its OSC input per slot with floats, per slot with integers and with universe blobs, and
// the universe OLA holds is read back from its web server's JSON.
//
// olad switches on network plugins (Art-Net, E1.31, ...) on every interface it sees, and runs on
// built-in defaults with all of them when it cannot read its config folder. So the test first
// moves into a network namespace of its own (root only) with nothing but the loopback interface,
// writes a config folder that enables the OSC plugin alone, checks that olad's user can read it,
// and only then starts olad. It is skipped, saying why, where any of that cannot be done.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/netns.h"

namespace ondula {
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

// Twelve fixtures' levels: the ends, the middle and their neighbours.
constexpr std::array<int, 12> kLevels = {0, 1, 2, 63, 64, 127, 128, 129, 200, 253, 254, 255};

// A port of `type` free on 127.0.0.1 at the moment of asking.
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

// The levels of universe `u` from olad's web server ("/get_dmx?u=1" answers
// {"dmx":[0,255,...],"error":""}), or nothing when it does not answer.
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

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The effect "OLA rig": twelve dimmers on slots 1..12 of universe 1, in value form `form`, each
// standing still (amplitude 0) at its own level: slot k at kLevels[(k - 1 + shift) % 12].
std::string rig_effect(const char* form, int shift) {
  std::string targets;
  std::string overrides;
  for (int k = 1; k <= 12; ++k) {
    if (k > 1) {
      targets += ",\n";
      overrides += ",\n";
    }
    targets += "{\"type\": \"osc\", \"path\": \"/dmx/universe/1/" + std::to_string(k) +
               "\", \"form\": \"" + form + "\", \"universe\": 1, \"slot\": " + std::to_string(k) +
               "}";
    overrides += "\"" + std::to_string(k) + "\": {\"offset\": " +
                 std::to_string(kLevels[static_cast<std::size_t>((k - 1 + shift) % 12)]) + ".0}";
  }
  return "{\"attributes\": {\"DIMMER\": [" + targets +
         "]},\n\"group_params\": {\"DIMMER\": {\"amp\": 0.0, \"offset\": 0.0}},\n"
         "\"target_overrides\": {\"DIMMER\": {" +
         overrides + "}}}";
}

class OlaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kOlad, X_OK) != 0) GTEST_SKIP() << "olad is not installed (Debian's ola)";
    if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    const passwd* user = ::getpwnam("olad");
    if (!user) GTEST_SKIP() << "there is no user olad to run olad as (it refuses root)";
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    if (const auto why = test::enter_own_network()) GTEST_SKIP() << *why;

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
    test::Child check({kSetpriv,
                       as_olad({"/bin/sh", "-c", "test -x \"$0\" && test -r \"$0/ola-osc.conf\"",
                                conf_.string()}),
                       {}});
    ASSERT_TRUE(check.wait(10s));
    ASSERT_EQ(check.exit_code(), 0) << "olad's user cannot read " << conf_;

    olad_.emplace(test::ChildSpec{
        kSetpriv,
        as_olad({kOlad, "--config-dir", conf_.string(), "--http-port", std::to_string(http_port_),
                 "--rpc-port", std::to_string(rpc_port_), "--no-register-with-dns-sd",
                 "--log-level", "3"}),
        {}});
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!fetch_dmx(http_port_, 1) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fetch_dmx(http_port_, 1)) << "olad did not answer:\n" << olad_->err();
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

    // A copy of the program outside the source tree takes its effects from the folder beside it.
    bin_ = root_ / "bin";
    fs::create_directories(bin_ / "effects");
    fs::copy_file(ONDULA_EXE, bin_ / "ondula");
  }

  void TearDown() override {
    if (olad_) {
      olad_->send_signal(SIGTERM);
      olad_->wait(10s);
    }
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  std::vector<std::string> as_olad(std::vector<std::string> command) const {
    std::vector<std::string> args = {"--reuid=" + std::to_string(uid_),
                                     "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }

  // Runs the headless program on the rig in `form` (with `extra` options) until OLA's universe 1
  // holds `expected` in its first twelve slots, or 10 s; then what it holds.
  std::vector<int> drive(const char* form, int shift, const std::vector<int>& expected,
                         std::vector<std::string> extra = {}) {
    write_text(bin_ / "effects" / "OLA rig.json", rig_effect(form, shift));
    test::TempHome home;
    std::vector<std::string> args = {
        "--headless", "--preset", "OLA rig", "--out", "127.0.0.1:" + std::to_string(osc_port_),
        "--quiet-out"};
    args.insert(args.end(), extra.begin(), extra.end());
    test::Child program({(bin_ / "ondula").string(),
                         args,
                         {{"HOME", home.path().string()},
                          {"ONDULA_OSC_PORT", std::to_string(free_port(SOCK_DGRAM))},
                          {"ONDULA_DEBUG", std::nullopt}}});
    std::vector<int> first;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (const auto got = fetch_dmx(http_port_, 1); got && got->size() >= 12) {
        first.assign(got->begin(), got->begin() + 12);
        if (first == expected) break;
      }
      std::this_thread::sleep_for(100ms);
    }
    program.send_signal(SIGTERM);
    EXPECT_TRUE(program.wait(10s));
    EXPECT_EQ(program.exit_code(), 0) << program.err();
    return first;
  }

  static std::vector<int> levels(int shift) {
    std::vector<int> out;
    for (int k = 0; k < 12; ++k)
      out.push_back(kLevels[static_cast<std::size_t>((k + shift) % 12)]);
    return out;
  }

  fs::path root_;
  fs::path conf_;
  fs::path bin_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int osc_port_ = 0;
  int http_port_ = 0;
  int rpc_port_ = 0;
  std::optional<test::Child> olad_;
};

// Each run stands its levels on other slots, so a run that sent nothing cannot pass on the levels
// of the one before.
TEST_F(OlaTest, PerSlotFloatsPerSlotIntegersAndBlobsReachTheUniverse) {
  EXPECT_EQ(drive("float01", 0, levels(0)), levels(0)) << "per-slot ,f";
  EXPECT_EQ(drive("int255", 4, levels(4)), levels(4)) << "per-slot ,i";
  EXPECT_EQ(drive("float01", 8, levels(8), {"--out-blob"}), levels(8)) << "one ,b per universe";
  // The blob held all 512 slots: those no target drives are 0.
  const auto universe = fetch_dmx(http_port_, 1);
  ASSERT_TRUE(universe);
  ASSERT_EQ(universe->size(), 512u);
  EXPECT_EQ(std::vector<int>(universe->begin() + 12, universe->end()), std::vector<int>(500, 0));
}

}  // namespace
}  // namespace ondula
