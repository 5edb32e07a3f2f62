// The show survives a SIGKILL: the headless program is killed at random moments (in its
// start-up too) while changes stream in over remote control on 127.0.0.1. After every kill the
// saved show must read as a show holding every change made more than 2 s before the kill, and
// the next start must restore it without a word of complaint. ONDULA_KILLS sets how many kills
// (10 here; scripts/killtest runs 100), ONDULA_KILL_SEED the random moments.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "osc/encoder.h"
#include "support/child_process.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

int env_or(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : fallback;
}

// The values of the k-th change: the global speed and the DIMMER group's amplitude, both growing
// with k, so a file holds a change when its values are at least that change's. As the program
// receives them: float32.
double speed_of(int k) {
  return static_cast<float>(k / 1000.0);
}
double amp_of(int k) {
  return static_cast<float>(k / 100.0);
}

// Sends the changes to the program's remote-control port, 100 a second, and keeps when each left.
class ChangeStream {
 public:
  ChangeStream(int port, int first_k) : next_k_(first_k) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<std::uint16_t>(port));
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    thread_ = std::thread([this] { run(); });
  }
  ~ChangeStream() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // The k of the last change that left at or before `t`, or -1.
  int last_sent_by(SteadyClock::time_point t) {
    std::lock_guard lock(mutex_);
    int k = -1;
    for (const auto& [when, sent_k] : sent_) {
      if (when <= t) k = sent_k;
    }
    return k;
  }
  int next_k() const { return next_k_.load(); }

 private:
  void run() {
    for (auto at = SteadyClock::now(); !stop_; at += 10ms) {
      std::this_thread::sleep_until(at);
      const int k = next_k_++;
      send("/ondula/speed", speed_of(k));
      send("/ondula/attr/DIMMER/amp", amp_of(k));
      std::lock_guard lock(mutex_);
      sent_.emplace_back(SteadyClock::now(), k);
    }
  }
  void send(const char* address, double value) {
    std::vector<std::uint8_t> datagram;
    const double args[] = {value};
    osc::encode_message(address, args, datagram);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
             sizeof to_);
  }

  int fd_ = -1;
  sockaddr_in to_{};
  std::atomic<int> next_k_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards sent_; a leaf
  std::vector<std::pair<SteadyClock::time_point, int>> sent_;
  std::thread thread_;
};

TEST(ShowSurvivesKill, EveryRestartComesBackWithEveryChangeOfMoreThanTwoSecondsBeforeTheKill) {
  const int kills = env_or("ONDULA_KILLS", 10);
  const unsigned seed = static_cast<unsigned>(env_or("ONDULA_KILL_SEED", std::random_device{}()));
  SCOPED_TRACE("ONDULA_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  test::TempHome home;
  const fs::path file = home.path() / ".local" / "state" / "ondula" / "show.json";
  testing::UdpSink output;
  const std::string first_port = std::to_string(32000 + (::getpid() % 500) * 20);
  // Every change ever sent and still to be held: across runs, since each run restores the last.
  int k = 0;
  int must_hold = -1;
  int early = 0;

  for (int run = 0; run < kills; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool had_file = fs::exists(file);
    std::vector<std::string> args = {"--headless", "--quiet-out",
                                     "--osc-bind", "127.0.0.1",
                                     "--out",      "127.0.0.1:" + std::to_string(output.port())};
    // The first run builds the rig; the others bring it back.
    if (run == 0) args.insert(args.end(), {"--preset", "Dimmer chase"});
    test::Child child(test::ChildSpec{ONDULA_EXE,
                                      args,
                                      {{"HOME", home.path().string()},
                                       {"XDG_STATE_HOME", std::nullopt},
                                       {"ONDULA_OSC_PORT", first_port},
                                       {"ONDULA_DEBUG", std::nullopt}}});
    SteadyClock::time_point killed;
    if (run > 0 && random() % 5 == 0) {
      // In the middle of start-up: while the show is read, or before.
      ++early;
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
      killed = SteadyClock::now();
      child.send_signal(SIGKILL);
    } else {
      ASSERT_TRUE(child.read_until(
          [](const std::string& out, const std::string&) {
            return out.find("[Headless]") != std::string::npos;
          },
          60s))
          << child.out() << child.err();
      if (had_file) {
        EXPECT_NE(child.out().find("[Show] Restored "), std::string::npos);
      }
      EXPECT_EQ(child.out().find("[WARN] show.json"), std::string::npos) << child.out();
      std::smatch port;
      const std::string out = child.out();
      ASSERT_TRUE(std::regex_search(out, port, std::regex("OSC listening on :(\\d+)")));
      ChangeStream changes(std::stoi(port[1]), k);
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 3000));
      killed = SteadyClock::now();
      child.send_signal(SIGKILL);
      must_hold = std::max(must_hold, changes.last_sent_by(killed - 2s));
      k = changes.next_k();
    }
    ASSERT_TRUE(child.wait(30s));
    EXPECT_EQ(child.term_signal(), SIGKILL);

    EXPECT_FALSE(fs::exists(fs::path(file).concat(".bad")));
    if (must_hold < 0 && !fs::exists(file)) continue;  // nothing to hold yet
    ASSERT_TRUE(fs::exists(file)) << "no show saved, though change " << must_hold << " is 2 s old";
    nlohmann::json show;
    ASSERT_NO_THROW(show = nlohmann::json::parse(test::read_text(file)));
    ASSERT_TRUE(show.is_object());
    EXPECT_EQ(show["version"], 1);
    EXPECT_FALSE(show["attributes"]["DIMMER"].empty());
    if (must_hold >= 0) {
      EXPECT_GE(show["generator"]["speed"].get<double>(), speed_of(must_hold));
      EXPECT_GE(show["group_params"]["DIMMER"]["amp"].get<double>(), amp_of(must_hold));
    }
  }
  std::printf("%d kills (%d in start-up), %d changes sent; the last show held change %d or later\n",
              kills, early, k, must_hold);
}

}  // namespace
}  // namespace ondula
