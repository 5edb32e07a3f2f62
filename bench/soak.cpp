// A long run of the headless program under the load a busy show network puts on it: a rig of
// 1,000 targets publishing to a real receiver, 5,000 datagrams a second into remote control
// (valid writes, malformed and refused ones, and addresses never seen before), and an effect
// recalled every 2 s. A hostile sender adds writes of keys that are no parameter, effect names of
// 60,000 characters and floods of effect commands; a group of 100,000 target overrides is
// saved remotely every 30 s. The web server runs: 20 WebSocket clients LISTEN to every path of
// the tree and read, 5 LISTEN to every path and stop reading. At the end it checks that the
// program kept its memory, its descriptors, its log and its pace, and that it closes in time:
//
//   - resident memory grew under 20 MB after the first minute;
//   - the open descriptors did not grow;
//   - the log file stayed within its cap (plus the lines that always go to it);
//   - the p99 tick period on the wire is within 2 ms of the period;
//   - SIGTERM at the end closes the program within 2 s;
//   - the reading clients still receive at the end, and the stalled ones were let go.
//
// Usage: ondula_soak MINUTES [program options...]   (scripts/soak MINUTES)
// SOAK_EFFECT_EVERY_S sets the seconds between recalls (default 2; 0: none), to tell the cost of
// the recalls from the rest.
// The program is this executable started with --child, as the output benchmark does it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/backend.h"
#include "effects/dirs.h"
#include "effects/library.h"
#include "headless_child.h"
#include "headline.h"
#include "osc/encoder.h"
#include "program_probe.h"
#include "ws_load.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kTargets = 1000;
constexpr int kDatagramsPerSecond = 5000;
constexpr auto kSettle = 60s;  // growth is measured from here on
constexpr std::int64_t kLogCapMb = 64;
// Lines that always reach the log (warnings, the effect's lines) on top of the capped ones.
constexpr double kLogSlackMb = 4.0;
constexpr double kRssGrowthLimitMb = 20.0;
constexpr double kPeriodSlackMs = 2.0;
constexpr double kCloseLimitS = 2.0;
// The group whose overrides make the show that is saved every kSaveEvery.
constexpr int kBigOverrides = 100'000;
constexpr auto kSaveEvery = 30s;
constexpr int kReaders = 20;
constexpr int kStalled = 5;

// --- The program ------------------------------------------------------------------------------

// BIG: one target and kBigOverrides target overrides (the most remote control creates), the show
// every remote save writes. The look the soak recalls does not name it, so it stays.
void add_big_group(ondula::Backend& backend) {
  backend.add_attribute_target("BIG", "osc", {.path = ondula::Value("/big/1")});
  for (int n = 1; n <= kBigOverrides; ++n)
    backend.set_param_for_attr("BIG#" + std::to_string(n), "amp", 100.0 + n % 100);
}

// The look every recall restores, written before the program starts: the rig as it starts.
void write_soak_look(const fs::path& app_base) {
  ondula::Backend backend;
  backend.set_osc_out_enabled(false);
  ondula::bench::route_rig(backend, kTargets);
  ondula::EffectLibrary library(backend, ondula::effects_dirs_for(app_base));
  ondula::SaveInclude everything;
  for (const auto& group : backend.get_attributes())
    everything.attributes.push_back(group.name);
  library.save_effect("soak", everything);
}

// argv: --child OUT_PORT APP_BASE [options...]; remote control on ONDULA_OSC_PORT.
int run_child(int argc, char** argv) {
  using namespace ondula;
  const int port = std::atoi(argv[2]);
  return bench::run_headless_child(
      argc, argv, 4,
      {.effects_dirs = effects_dirs_for(fs::path(argv[3])), .prepare = [port](Backend& backend) {
         backend.set_osc_out_target("127.0.0.1", port);
         bench::route_rig(backend, kTargets);
         add_big_group(backend);
       }});
}

// --- The load -----------------------------------------------------------------------------------

void pad(std::vector<std::uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
  out.resize(out.size() + 4 - s.size() % 4, 0);
}

std::vector<std::uint8_t> number_message(const std::string& address, double value) {
  std::vector<std::uint8_t> out;
  ondula::osc::encode_message(address, {&value, 1}, out);
  return out;
}

std::vector<std::uint8_t> text_message(const std::string& address, const std::string& text) {
  std::vector<std::uint8_t> out;
  pad(out, address);
  pad(out, ",s");
  pad(out, text);
  return out;
}

// One datagram of the mix, by its sequence number: 60 % valid writes to the rig, 20 % refused or
// malformed, 20 % addresses never seen before.
std::vector<std::uint8_t> mixed_datagram(std::uint64_t k, std::mt19937& random) {
  static const char* const kGroups[] = {"DIMMER", "RED", "GREEN", "PAN"};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::string group = kGroups[k % 4];
  switch (k % 10) {
    case 0:
    case 1:
      return number_message("/ondula/attr/" + group + "/speed", 0.1 + 2 * unit(random));
    case 2:
      return number_message("/ondula/attr/" + group + "#" + std::to_string(1 + k % 200) + "/amp",
                            255 * unit(random));
    case 3:
      return number_message("/ondula/attr/" + group + "/phase_spread", unit(random));
    case 4:
      return number_message("/ondula/speed", 0.5 + unit(random));
    case 5:
      return text_message("/ondula/attr/" + group + "/wave", k % 20 < 10 ? "sine" : "linear");
    case 6:  // refused values and an address no route takes
      return k % 20 < 10 ? number_message("/ondula/attr/DIMMER/amp", -1e308)
                         : number_message("/ondula/nowhere/" + std::to_string(k % 7), 1.0);
    case 7: {  // malformed: a cut message, or bytes that are no OSC at all
      std::vector<std::uint8_t> cut = number_message("/ondula/attr/RED/offset", 1.0);
      if (k % 20 < 10) {
        cut.resize(cut.size() - 3);
        return cut;
      }
      std::vector<std::uint8_t> noise(1 + k % 61);
      for (auto& b : noise)
        b = static_cast<std::uint8_t>(random());
      return noise;
    }
    case 8:
      return number_message("/ondula/attr/NOVEL" + std::to_string(k) + "/speed", 1.0);
    default:
      return number_message("/ondula/attr/" + group + "#" + std::to_string(10'000 + k) + "/amp",
                            1.0);
  }
}

// /ondula/effect/apply NAME 1: the look merged into the layout.
std::vector<std::uint8_t> merged_recall(const std::string& name) {
  std::vector<std::uint8_t> out;
  pad(out, "/ondula/effect/apply");
  pad(out, ",si");
  pad(out, name);
  const std::uint8_t one[] = {0, 0, 0, 1};
  out.insert(out.end(), std::begin(one), std::end(one));
  return out;
}

// The hostile share, by the slice's sequence number: two writes of keys no parameter has (with a
// value of 1 KB), two effect lists and two recalls of names not in the library each slice, and an
// effect name of 60,000 characters every tenth slice.
std::vector<std::vector<std::uint8_t>> hostile_datagrams(std::uint64_t slice) {
  std::vector<std::vector<std::uint8_t>> out;
  for (int i = 0; i < 2; ++i) {
    out.push_back(text_message("/ondula/attr/DIMMER/key" + std::to_string(slice * 2 + i),
                               std::string(1024, 'k')));
    out.push_back(text_message("/ondula/effect/list", ""));
    out.push_back(text_message("/ondula/effect/apply", "nope" + std::to_string(slice * 2 + i)));
  }
  if (slice % 10 == 0)
    out.push_back(text_message("/ondula/effect/delete", std::string(60'000, 'n')));
  return out;
}

class Sender {
 public:
  explicit Sender(int port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_.sin_port = htons(static_cast<std::uint16_t>(port));
  }
  ~Sender() { ::close(fd_); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  void send(const std::vector<std::uint8_t>& d) {
    // A datagram the kernel cannot take now is one the program never sees: counted, not retried.
    if (::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) ==
        static_cast<ssize_t>(d.size()))
      ++sent_;
  }
  std::uint64_t sent() const { return sent_; }

 private:
  int fd_;
  sockaddr_in to_{};
  std::uint64_t sent_ = 0;
};

// --- What the program holds ---------------------------------------------------------------------

double rss_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

long open_fds(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

double log_mb(const fs::path& home) {
  std::error_code ec;
  std::uintmax_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(home / ".ondula", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) bytes += it->file_size(ec);
  }
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

bool check(bool ok, const std::string& what) {
  std::printf("soak: %s %s\n", ok ? "PASS" : "FAIL", what.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--child") return run_child(argc, argv);
  const double minutes = argc >= 2 ? std::atof(argv[1]) : 0.0;
  if (!(minutes >= 1.5)) {
    std::fprintf(stderr, "usage: ondula_soak MINUTES [program options...] (MINUTES 1.5 or more)\n");
    return 2;
  }

  char tmpl[] = "/tmp/ondula-soak-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  const fs::path app_base = home / "app";
  fs::create_directories(app_base);
  write_soak_look(app_base);
  ondula::bench::Receiver rx;
  const int remote_port = ondula::bench::free_udp_port();
  const int web_port = ondula::bench::free_tcp_port();
  std::vector<std::string> args = {"/proc/self/exe",  "--child", std::to_string(rx.port()),
                                   app_base.string(), "--http",  std::to_string(web_port),
                                   "--no-mdns"};
  for (int i = 2; i < argc; ++i)
    args.emplace_back(argv[i]);
  const pid_t pid =
      ondula::bench::spawn_program(args, home.string(), "/dev/null",
                                   {"ONDULA_OSC_PORT=" + std::to_string(remote_port),
                                    "ONDULA_LOG_MAX_MB=" + std::to_string(kLogCapMb)});
  if (pid < 0) {
    std::fprintf(stderr, "soak: the program did not start\n");
    return 1;
  }
  const auto first_deadline = SteadyClock::now() + 30s;
  while (rx.messages() == 0 && SteadyClock::now() < first_deadline)
    std::this_thread::sleep_for(10ms);
  if (rx.messages() == 0) {
    std::fprintf(stderr, "soak: nothing arrived from the program within 30 s\n");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 1;
  }

  Sender sender(remote_port);

  const std::vector<std::string> paths = ondula::bench::every_tree_path(web_port);
  std::vector<std::unique_ptr<ondula::bench::WsReader>> readers;
  std::vector<std::unique_ptr<ondula::bench::WsStalled>> stalled;
  for (int i = 0; i < kReaders; ++i)
    readers.push_back(std::make_unique<ondula::bench::WsReader>(web_port, paths));
  for (int i = 0; i < kStalled; ++i)
    stalled.push_back(std::make_unique<ondula::bench::WsStalled>(web_port, paths));
  const auto web_clients_connected = [&] {
    return std::all_of(readers.begin(), readers.end(),
                       [](const auto& r) { return r->connected(); }) &&
           std::all_of(stalled.begin(), stalled.end(),
                       [](const auto& c) { return c->connected(); });
  };
  std::printf("soak: %zu paths in the tree; %d reading and %d stalled WebSocket clients%s\n",
              paths.size(), kReaders, kStalled,
              web_clients_connected() ? "" : " (some could not connect)");

  const auto start = SteadyClock::now();
  const auto end = start + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(minutes * 60.0));
  std::mt19937 random(20261216);
  std::uint64_t k = 0;
  const char* every_env = std::getenv("SOAK_EFFECT_EVERY_S");
  const double every_s = every_env ? std::atof(every_env) : 2.0;
  const auto effect_every = every_s > 0 ? std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(every_s))
                                        : SteadyClock::duration::max() / 2;
  auto next_effect = start + effect_every;
  auto next_save = start + kSaveEvery;
  std::uint64_t slices = 0;
  bool settled = false;
  double rss_settled = 0;
  long fds_settled = 0;
  std::size_t starts_settled = 0;
  double rss_peak = 0;
  // Slices of 10 ms: 50 datagrams each.
  constexpr auto kSlice = 10ms;
  constexpr int kPerSlice = kDatagramsPerSecond / 100;
  for (auto slice = start; slice < end; slice += kSlice) {
    std::this_thread::sleep_until(slice);
    for (int i = 0; i < kPerSlice; ++i)
      sender.send(mixed_datagram(k++, random));
    for (const auto& d : hostile_datagrams(slices++))
      sender.send(d);
    if (slice >= next_effect) {
      // Merged, so the group the look does not name (BIG) keeps its overrides.
      sender.send(merged_recall("soak"));
      next_effect += effect_every;
    }
    if (slice >= next_save) {
      sender.send(text_message("/ondula/effect/save", "big"));
      next_save += kSaveEvery;
    }
    if (!settled && slice - start >= kSettle) {
      settled = true;
      rss_settled = rss_mb(pid);
      fds_settled = open_fds(pid);
      starts_settled = rx.tick_starts().size();
    }
    if ((k / kPerSlice) % 100 == 0) rss_peak = std::max(rss_peak, rss_mb(pid));
  }
  // Whether each reading client still receives: a change made now reaches every one of them.
  std::vector<std::uint64_t> before_end;
  for (const auto& r : readers)
    before_end.push_back(r->messages());
  sender.send(number_message("/ondula/master/size", 0.42));
  const auto read_until = SteadyClock::now() + 5s;
  const auto all_read = [&] {
    for (std::size_t i = 0; i < readers.size(); ++i)
      if (readers[i]->ended_early() || readers[i]->messages() == before_end[i]) return false;
    return true;
  };
  while (!all_read() && SteadyClock::now() < read_until)
    std::this_thread::sleep_for(10ms);
  const bool readers_read = all_read();
  std::uint64_t ws_messages = 0;
  for (const auto& r : readers)
    ws_messages += r->messages();
  const bool stalled_dropped =
      std::all_of(stalled.begin(), stalled.end(), [](const auto& c) { return c->dropped(); });
  const double rss_end = rss_mb(pid);
  const long fds_end = open_fds(pid);
  const double log_end = log_mb(home);
  const auto starts_all = rx.tick_starts();
  const bool alive = ::kill(pid, 0) == 0;
  // Closing while the last save may still be written.
  sender.send(text_message("/ondula/effect/save", "big"));
  std::this_thread::sleep_for(200ms);
  const auto term = SteadyClock::now();
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double close_s = std::chrono::duration<double>(SteadyClock::now() - term).count();
  std::error_code size_error;
  const auto big_bytes =
      fs::file_size(ondula::effects_dirs_for(app_base).effects_dir / "big.json", size_error);

  std::vector<double> periods;
  for (std::size_t i = starts_settled + 1; i < starts_all.size(); ++i)
    periods.push_back(static_cast<double>(starts_all[i] - starts_all[i - 1]) / 1e6);
  std::sort(periods.begin(), periods.end());
  const auto at = [&](double q) {
    return periods.empty() ? std::numeric_limits<double>::quiet_NaN()
                           : periods[std::min(periods.size() - 1,
                                              static_cast<std::size_t>(q * periods.size()))];
  };
  const double period_ms = 1000.0 / 20.0;

  using ondula::bench::headline;
  headline("soak_minutes", minutes, 1);
  headline("soak_datagrams_sent", static_cast<double>(sender.sent()), 0);
  headline("soak_rss_settled_mb", rss_settled, 1);
  headline("soak_rss_end_mb", rss_end, 1);
  headline("soak_rss_peak_mb", std::max(rss_peak, rss_end), 1);
  headline("soak_rss_growth_mb", rss_end - rss_settled, 2);
  headline("soak_fds_settled", static_cast<double>(fds_settled), 0);
  headline("soak_fds_end", static_cast<double>(fds_end), 0);
  headline("soak_log_mb", log_end, 2);
  headline("soak_log_cap_mb", static_cast<double>(kLogCapMb), 0);
  headline("soak_period_p50_ms", at(0.50), 2);
  headline("soak_period_p1_ms", at(0.01), 2);
  headline("soak_period_p99_ms", at(0.99), 2);
  headline("soak_ticks_measured", static_cast<double>(periods.size()), 0);
  headline("soak_close_s", close_s, 2);
  headline("soak_big_look_mb", size_error ? 0.0 : static_cast<double>(big_bytes) / (1 << 20), 2);
  headline("soak_ws_messages_read", static_cast<double>(ws_messages), 0);

  bool ok = true;
  ok &= check(alive && WIFEXITED(status) && WEXITSTATUS(status) == 0,
              "the program ran to the end and closed with exit code 0");
  ok &= check(rss_end - rss_settled < kRssGrowthLimitMb,
              "resident memory grew under 20 MB after the first minute");
  ok &= check(fds_end <= fds_settled, "open descriptors did not grow");
  ok &= check(log_end <= static_cast<double>(kLogCapMb) + kLogSlackMb,
              "the log stayed within its cap");
  ok &= check(!periods.empty() && std::abs(at(0.99) - period_ms) <= kPeriodSlackMs,
              "p99 tick period within 2 ms of the period");
  ok &= check(close_s <= kCloseLimitS, "SIGTERM closed the program within 2 s");
  ok &= check(!size_error && big_bytes > 0, "the show of 100,000 overrides was saved");
  ok &= check(!paths.empty() && web_clients_connected() && readers_read,
              "the 20 WebSocket clients that read were served to the end");
  ok &= check(stalled_dropped, "the 5 WebSocket clients that stopped reading were let go");
  fs::remove_all(home);
  return ok ? 0 : 1;
}
