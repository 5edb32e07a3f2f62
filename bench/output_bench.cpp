// The output engine from the outside: the headless program publishing a rig to a real UDP
// receiver on 127.0.0.1 (the 5,000-target one while 1,000 remote writes a second stream in and
// the show is autosaved), its tick rate and period as the receiver's kernel time stamps show them,
// and its CPU time per message received, read from /proc over a 10 s window, against the floor:
// a bare sendmmsg loop of the same datagrams at the same rate and in the same slices, through an
// unconnected socket (each datagram with its address), measured at the same time.
//
// The program is this executable started with --child: the same start-up as `ondula --headless`
// (process preparation with the log capture into a log file under a temporary HOME, Backend,
// remote control, the generator and the output thread), its standard output going to a file,
// with a rig of N targets and the output options given after the rig's size. The floor is this
// executable started with --floor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/deadline.h"
#include "core/backend.h"
#include "headless_child.h"
#include "headline.h"
#include "osc/encoder.h"
#include "program_probe.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kWarmUp = 3s;
constexpr auto kWindow = 10s;
constexpr int kRuns = 3;
// The CPU ratios of a program to what runs beside it move by a tenth from one run to the next
// here, more than what they are meant to show: their medians take more runs.
constexpr int kRatioRuns = 7;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The same four groups on DMX slots, as an operator drives OLA: target i on universe 1 + i / 512,
// slot 1 + i % 512, at /dmx/universe/{u}/{slot} as floats 0..1, so the tick can send them per
// slot or as one blob per universe.
void route_dmx(ondula::Backend& b, int n) {
  using namespace ondula;
  const char* groups[] = {"DIMMER", "RED", "GREEN", "PAN"};
  AttributeInput input;
  for (int g = 0; g < 4; ++g) {
    std::vector<TargetRecord> targets;
    for (int i = g; i < n; i += 4) {
      const int universe = 1 + i / DmxSlot::kSlots;
      const int slot = 1 + i % DmxSlot::kSlots;
      targets.push_back({{"type", "osc"},
                         {"path", fmt::format("/dmx/universe/{}/{}", universe, slot)},
                         {"form", "float01"},
                         {"universe", universe},
                         {"slot", slot}});
    }
    input.emplace_back(groups[g], targets);
  }
  b.set_attributes(input);
  for (const char* g : groups) {
    b.set_param_for_attr(g, "phase_spread", 1.0);
    b.set_param_for_attr(std::string(g) + "#2", "amp", 60.0);
  }
}

// --- The program and the floor, as children --------------------------------------------------

int run_child(int argc, char** argv) {
  using namespace ondula;
  const int port = std::atoi(argv[2]);
  const int targets = std::atoi(argv[3]);
  const bool dmx = std::string_view(argv[3]).ends_with("dmx");  // "2048dmx": the DMX rig
  // The show is saved as the program saves it, into the child's home: only remote writes
  // change it, so only the runs that get them save.
  const char* home = std::getenv("HOME");
  // A second destination, for the runs that send every tick twice.
  const char* second = std::getenv("ONDULA_BENCH_SECOND_PORT");
  const int second_port = second ? std::atoi(second) : 0;
  return bench::run_headless_child(
      argc, argv, 4,
      {.prepare =
           [port, targets, dmx, second_port](Backend& backend) {
             backend.set_osc_out_target("127.0.0.1", port);
             if (second_port > 0) backend.add_out_destination({"127.0.0.1", second_port});
             if (dmx) {
               route_dmx(backend, targets);
             } else {
               bench::route_rig(backend, targets);
             }
           },
       .show = {.file = std::filesystem::path(home ? home : "/tmp") / "show.json"}});
}

int run_floor(char** argv) {
  using namespace ondula;
  const int port = std::atoi(argv[2]);
  const int targets = std::atoi(argv[3]);
  const double rate = std::atof(argv[4]);
  const std::size_t burst = static_cast<std::size_t>(std::atoi(argv[5]));
  // The datagrams of one tick, encoded once.
  Backend b;
  bench::route_rig(b, targets);
  std::vector<std::uint8_t> buffer;
  std::vector<std::size_t> offsets;
  for (const auto& g : b.get_attributes()) {
    const auto values = b.eval_group_values01_by_index(g.name, 0.3);
    std::size_t i = 0;
    for (const auto& target : g.targets) {
      const double v = values[i++];
      const double arg = Backend::use_byte_payload(target.path) ? std::nearbyint(255 * v) : v;
      offsets.push_back(buffer.size());
      osc::encode_message(target.path, std::vector<double>{arg}, buffer);
    }
  }
  offsets.push_back(buffer.size());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  const std::size_t count = offsets.size() - 1;
  std::vector<iovec> iov(count);
  std::vector<mmsghdr> msgs(count);
  for (std::size_t k = 0; k < count; ++k) {
    iov[k] = {buffer.data() + offsets[k], offsets[k + 1] - offsets[k]};
    msgs[k] = {};
    msgs[k].msg_hdr.msg_name = &to;
    msgs[k].msg_hdr.msg_namelen = sizeof to;
    msgs[k].msg_hdr.msg_iov = &iov[k];
    msgs[k].msg_hdr.msg_iovlen = 1;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // "aimed": connected to the receiver, as the program's ticks send, the datagrams without an
  // address.
  if (argv[6] != nullptr && std::string(argv[6]) == "aimed" &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    for (mmsghdr& m : msgs) {
      m.msg_hdr.msg_name = nullptr;
      m.msg_hdr.msg_namelen = 0;
    }
  }
  // As the program sends them: slices of `burst` (0: all at once), slice k at k / n of the first
  // half of the period.
  const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
  const std::size_t per_slice = burst == 0 ? count : burst;
  const std::size_t slices = (count + per_slice - 1) / per_slice;
  for (MonoTime deadline = SteadyClock::now();; deadline += period) {
    for (std::size_t k = 0; k < slices; ++k) {
      sleep_until(deadline + period / 2 * k / slices);
      const std::size_t end = std::min(count, (k + 1) * per_slice);
      for (std::size_t next = k * per_slice; next < end;) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(end - next, 1024));
        const int n = ::sendmmsg(fd, msgs.data() + next, chunk, 0);
        next += n > 0 ? static_cast<std::size_t>(n) : 1;
      }
    }
  }
}

// Remote writes to the program's port, `per_second` of them, each to the next DIMMER target
// (of `targets` / 4) in turn: each changes the show, so the program autosaves once a second.
class RemoteWrites {
 public:
  RemoteWrites(int port, int per_second, int targets) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    thread_ = std::thread([this, to, per_second, group = std::max(1, targets / 4)] {
      const auto period = std::chrono::nanoseconds(1'000'000'000 / per_second);
      auto at = SteadyClock::now();
      for (int i = 0; !stop_; ++i) {
        at += period;
        std::this_thread::sleep_until(at);
        std::vector<std::uint8_t> datagram;
        const double amp = i % 200;
        ondula::osc::encode_message(fmt::format("/ondula/attr/DIMMER/{}/amp", 1 + i % group),
                                    std::span<const double>(&amp, 1), datagram);
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
      }
    });
  }
  ~RemoteWrites() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One thread spinning on every core while it lives: the busy machine a show laptop is when
// it also plays video or runs a DAW. Normal priority, as such programs have.
class BusyLoops {
 public:
  BusyLoops() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned k = 0; k < cores; ++k) {
      threads_.emplace_back([this] {
        std::uint64_t spins = 0;
        while (!stop_.load(std::memory_order_relaxed))
          ++spins;
        sink_.fetch_add(spins, std::memory_order_relaxed);
      });
    }
  }
  ~BusyLoops() {
    stop_ = true;
    for (std::thread& t : threads_)
      t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// How a program runs beside the others of a measure.
struct Setting {
  int writes_per_s = 0;  // remote writes streaming in meanwhile
  bool second_destination = false;
  std::vector<std::string> env;  // besides the remote port
};

struct Run {
  double rate_hz = kNaN;
  double period_p99_ms = kNaN;
  double us_per_msg = kNaN;
  double cpu_pct = kNaN;  // CPU time of all the program's threads per wall time, in %
  std::map<std::string, double> thread_ms_per_s;  // CPU time by thread name, ms per second
  std::uintmax_t show_bytes = 0;                  // the autosaved show's size at the end
};

// Starts each program (or floor) sending to a fresh receiver of its own, all at once, lets them
// warm up, then measures one window over all of them. Measured side by side, a program and its
// floor share whatever the machine does at that moment (this one is a virtual machine whose
// cost per datagram drifts by a third from one minute to the next); one after the other, they
// would not.
std::vector<Run> measure_together(const std::vector<std::vector<std::string>>& programs,
                                  const std::string& home,
                                  const std::vector<Setting>& settings = {}, bool loaded = false) {
  struct Child {
    int remote_port = 0;
    int targets = 0;
    std::unique_ptr<RemoteWrites> writes;
    std::unique_ptr<ondula::bench::Receiver> rx = std::make_unique<ondula::bench::Receiver>();
    std::unique_ptr<ondula::bench::Receiver> rx2;  // a second destination's
    std::string home;
    std::string out;
    pid_t pid = -1;
    std::size_t starts_before = 0;
    std::map<std::string, std::int64_t> threads0;
    std::uint64_t msgs0 = 0;
  };
  std::vector<Child> children(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    Child& c = children[i];
    std::vector<std::string> full = programs[i];
    full[2] = std::to_string(c.rx->port());
    c.home = home + "/" + std::to_string(i);
    std::filesystem::create_directories(c.home);
    c.out = c.home + "/stdout.log";
    c.remote_port = ondula::bench::free_udp_port();
    c.targets = full.size() > 3 ? std::atoi(full[3].c_str()) : 0;
    const Setting setting = i < settings.size() ? settings[i] : Setting{};
    std::vector<std::string> env = setting.env;
    env.push_back("ONDULA_OSC_PORT=" + std::to_string(c.remote_port));
    if (setting.second_destination) {
      c.rx2 = std::make_unique<ondula::bench::Receiver>();
      env.push_back("ONDULA_BENCH_SECOND_PORT=" + std::to_string(c.rx2->port()));
    }
    c.pid = ondula::bench::spawn_program(full, c.home, c.out, env);
  }
  const auto first_deadline = SteadyClock::now() + 30s;
  for (const Child& c : children) {
    while (c.pid > 0 && c.rx->messages() == 0 && SteadyClock::now() < first_deadline)
      std::this_thread::sleep_for(10ms);
  }
  // The writes start with the warm-up, so the window sees the autosave at its pace.
  for (std::size_t i = 0; i < children.size(); ++i) {
    const int writes = i < settings.size() ? settings[i].writes_per_s : 0;
    if (writes > 0 && children[i].pid > 0) {
      children[i].writes =
          std::make_unique<RemoteWrites>(children[i].remote_port, writes, children[i].targets);
    }
  }
  // The busy loops run through the warm-up and the window.
  std::unique_ptr<BusyLoops> busy;
  if (loaded) busy = std::make_unique<BusyLoops>();
  const auto received = [](const Child& c) {
    return c.rx->messages() + (c.rx2 ? c.rx2->messages() : 0);
  };
  std::this_thread::sleep_for(kWarmUp);
  for (Child& c : children) {
    c.starts_before = c.rx->tick_starts().size();
    if (c.pid > 0) c.threads0 = ondula::bench::cpu_ns_by_thread(c.pid);
    c.msgs0 = received(c);
  }
  std::this_thread::sleep_for(kWindow);
  std::vector<Run> runs(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    Child& c = children[i];
    if (c.pid <= 0) continue;
    const auto threads1 = ondula::bench::cpu_ns_by_thread(c.pid);
    const std::uint64_t msgs1 = received(c);
    const auto starts_all = c.rx->tick_starts();
    Run& run = runs[i];
    const double window_s = std::chrono::duration<double>(kWindow).count();
    std::int64_t cpu = 0;  // ns over the window, all threads
    for (const auto& [name, ns] : threads1) {
      const auto before = c.threads0.find(name);
      const std::int64_t used = ns - (before == c.threads0.end() ? 0 : before->second);
      run.thread_ms_per_s[name] = static_cast<double>(used) / 1e6 / window_s;
      cpu += used;
    }
    run.cpu_pct = static_cast<double>(cpu) / 1e7 / window_s;
    if (msgs1 > c.msgs0) {
      run.us_per_msg = static_cast<double>(cpu) / 1e3 / static_cast<double>(msgs1 - c.msgs0);
    }
    const std::vector<std::int64_t> starts(
        starts_all.begin() + static_cast<std::ptrdiff_t>(c.starts_before), starts_all.end());
    if (starts.size() >= 3) {
      std::vector<double> periods;
      for (std::size_t k = 1; k < starts.size(); ++k)
        periods.push_back(static_cast<double>(starts[k] - starts[k - 1]) / 1e6);
      run.rate_hz = static_cast<double>(periods.size()) /
                    (static_cast<double>(starts.back() - starts.front()) / 1e9);
      std::sort(periods.begin(), periods.end());
      run.period_p99_ms = periods[std::min(periods.size() - 1, periods.size() * 99 / 100)];
    }
  }
  busy.reset();
  for (std::size_t i = 0; i < children.size(); ++i) {
    Child& c = children[i];
    c.writes.reset();
    if (c.pid <= 0) continue;
    ::kill(c.pid, SIGTERM);
    ::waitpid(c.pid, nullptr, 0);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(c.home + "/show.json", ec);
    if (!ec) runs[i].show_bytes = bytes;
  }
  // Every file of the run goes: they are the size of the show's log.
  for (const Child& c : children)
    std::filesystem::remove_all(c.home);
  return runs;
}

double median(std::vector<double> v) {
  std::erase_if(v, [](double x) { return std::isnan(x); });
  if (v.empty()) return kNaN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--child") return run_child(argc, argv);
  if (argc >= 6 && std::string(argv[1]) == "--floor") return run_floor(argv);

  // --only NAME[,NAME...] measures those cases (to profile one), --runs N repeats each N times.
  std::string only;
  int forced_runs = 0;  // 0: each case's own count
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
    if (std::string(argv[i]) == "--runs") forced_runs = std::max(1, std::atoi(argv[i + 1]));
  }

  char tmpl[] = "/tmp/ondula-bench-out-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  const std::string self = "/proc/self/exe";
  auto program = [&](int targets, std::vector<std::string> options) {
    std::vector<std::string> args = {self, "--child", "PORT", std::to_string(targets)};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  };
  // The floor as the program sends by default: slices of 64.
  const std::vector<std::string> floor_2048 = {self, "--floor", "PORT", "2048", "20", "64"};
  std::vector<std::string> floor_2048_aimed = floor_2048;
  floor_2048_aimed.push_back("aimed");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Measured side by side with this (a floor, or the program another way), for the ratio of
    // the two.
    std::vector<std::string> beside = {};
    Setting setting = {};
    bool loaded = false;  // a busy loop on every core meanwhile
    Setting beside_setting = {};
    int count = kRuns;  // runs of this case
    std::vector<Run> runs = {};
    std::vector<Run> beside_runs = {};
  };
  // Without real-time priority, where the system would grant it.
  const Setting normal_priority{.env = {"ONDULA_REALTIME=0"}};
  std::vector<Case> cases = {
      // 1,000 remote writes a second meanwhile, and the show autosaved once a second.
      {"5000", program(5000, {}), {}, {.writes_per_s = 1000}},
      // The same on a machine whose every core is busy, with real-time priority where the system
      // grants it (root, CAP_SYS_NICE, RLIMIT_RTPRIO), and without.
      {"5000_loaded", program(5000, {}), {}, {.writes_per_s = 1000}, true},
      {"5000_loaded_normal_priority",
       program(5000, {}),
       {},
       {.writes_per_s = 1000, .env = normal_priority.env},
       true},
      {"2048", program(2048, {}), floor_2048},
      // Against the floor through a connected socket, as the program's ticks send.
      {"2048_aimed", program(2048, {}), floor_2048_aimed},
      // Every tick to two destinations, beside the same program sending to one.
      {"2048_two_destinations", program(2048, {}), program(2048, {}), {.second_destination = true}},
      {"2048_quiet", program(2048, {"--quiet-out"}), floor_2048},
      {"2048_bundle_quiet", program(2048, {"--bundle", "--quiet-out"})},
      {"20000_bundle_quiet", program(20000, {"--bundle", "--quiet-out", "--rate", "50"})},
      // 2,048 DMX slots over 4 universes: per slot in bundles, and one blob per universe.
      {"dmx_2048_bundle_quiet", {self, "--child", "PORT", "2048dmx", "--bundle", "--quiet-out"}},
      {"dmx_2048_blob_quiet", {self, "--child", "PORT", "2048dmx", "--out-blob", "--quiet-out"}},
      // The floor alone, in slices and in one burst a tick.
      {"floor_2048", floor_2048},
      {"floor_2048_one_burst", {self, "--floor", "PORT", "2048", "20", "0"}},
      // The floor through a connected socket, beside the floor: how much of the program's ratio
      // to the floor is its aimed socket.
      {"floor_2048_aimed", floor_2048_aimed, floor_2048},
  };
  // A comma-separated list.
  if (!only.empty()) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= only.size();) {
      const std::size_t comma = std::min(only.find(',', at), only.size());
      names.push_back(only.substr(at, comma - at));
      at = comma + 1;
    }
    std::erase_if(cases, [&](const Case& c) {
      return std::find(names.begin(), names.end(), c.name) == names.end();
    });
  }
  // Each run's figures, then where its CPU went by thread (the threads that used any).
  auto print = [](int round, const std::string& name, const Run& run) {
    std::printf("run %d %s: %.2f ticks/s, p99 period %.1f ms, %.3f us/msg, %.2f %% CPU\n", round,
                name.c_str(), run.rate_hz, run.period_p99_ms, run.us_per_msg, run.cpu_pct);
    std::string threads;
    for (const auto& [thread, ms] : run.thread_ms_per_s) {
      if (ms < 0.01) continue;
      threads += fmt::format("{}{} {:.2f}", threads.empty() ? "" : ", ", thread, ms);
    }
    if (!threads.empty()) std::printf("    ms of CPU per second by thread: %s\n", threads.c_str());
    if (run.show_bytes > 0) std::printf("    show autosaved: %ju bytes\n", run.show_bytes);
    std::fflush(stdout);
  };
  // The two ratios with a goal, against the floor and two destinations against one.
  int most = 0;
  for (Case& c : cases) {
    if (c.name == std::string_view("2048_aimed") ||
        c.name == std::string_view("2048_two_destinations")) {
      c.count = kRatioRuns;
    }
    if (forced_runs > 0) c.count = forced_runs;
    most = std::max(most, c.count);
  }
  for (int r = 0; r < most; ++r) {
    for (Case& c : cases) {
      if (r >= c.count) continue;
      if (!c.beside.empty()) {
        const std::vector<Run> both =
            measure_together({c.args, c.beside}, home, {c.setting, c.beside_setting}, c.loaded);
        print(r + 1, c.name, both[0]);
        print(r + 1, std::string("beside ") + c.name, both[1]);
        c.runs.push_back(both[0]);
        c.beside_runs.push_back(both[1]);
      } else {
        const Run run = measure_together({c.args}, home, {c.setting}, c.loaded)[0];
        print(r + 1, c.name, run);
        c.runs.push_back(run);
      }
    }
  }
  std::filesystem::remove_all(home);

  auto figure = [&](const char* name, double Run::*field) {
    for (const Case& c : cases) {
      if (std::string(c.name) != name) continue;
      std::vector<double> v;
      for (const Run& run : c.runs)
        v.push_back(run.*field);
      return median(v);
    }
    return kNaN;
  };
  // The ratio of each run to the one that ran beside it, then the median.
  auto ratio = [&](const char* name, double Run::*field = &Run::us_per_msg) {
    std::vector<double> v;
    for (const Case& c : cases) {
      if (std::string(c.name) != name) continue;
      for (std::size_t r = 0; r < c.runs.size(); ++r)
        v.push_back(c.runs[r].*field / c.beside_runs[r].*field);
    }
    return median(v);
  };
  using ondula::bench::headline;
  headline("out_rate_hz_5000", figure("5000", &Run::rate_hz), 2);
  headline("out_period_p99_ms_5000", figure("5000", &Run::period_p99_ms), 1);
  headline("out_floor_us_per_msg_2048", figure("floor_2048", &Run::us_per_msg), 3);
  headline("out_period_p99_ms_5000_loaded", figure("5000_loaded", &Run::period_p99_ms), 1);
  headline("out_period_p99_ms_5000_loaded_normal_priority",
           figure("5000_loaded_normal_priority", &Run::period_p99_ms), 1);
  headline("out_rate_hz_5000_loaded", figure("5000_loaded", &Run::rate_hz), 2);
  headline("out_rate_hz_5000_loaded_normal_priority",
           figure("5000_loaded_normal_priority", &Run::rate_hz), 2);
  headline("out_cpu_ratio_to_floor_2048", ratio("2048"), 3);
  headline("out_cpu_ratio_to_aimed_floor_2048", ratio("2048_aimed"), 3);
  // The program's whole CPU sending every tick to two destinations, against one.
  headline("out_cpu_ratio_two_destinations_2048", ratio("2048_two_destinations", &Run::cpu_pct), 3);
  headline("out_cpu_ratio_to_floor_2048_quiet", ratio("2048_quiet"), 3);
  headline("out_floor_aimed_to_floor_2048", ratio("floor_2048_aimed"), 3);
  headline("out_cpu_us_per_msg_2048_bundle_quiet", figure("2048_bundle_quiet", &Run::us_per_msg),
           3);
  headline("out_rate_hz_20000_bundle_quiet", figure("20000_bundle_quiet", &Run::rate_hz), 2);
  // The program's whole CPU at 20 ticks/s, 2,048 slots over 4 universes; the blob run sends 4
  // datagrams a tick where the bundled one sends 2,048 messages in about 60.
  const double bundled = figure("dmx_2048_bundle_quiet", &Run::cpu_pct);
  const double blobs = figure("dmx_2048_blob_quiet", &Run::cpu_pct);
  headline("out_cpu_pct_dmx_2048_bundle_quiet", bundled, 2);
  headline("out_cpu_pct_dmx_2048_blob_quiet", blobs, 2);
  headline("out_cpu_blob_to_bundle_dmx_2048", blobs / bundled, 3);
  return 0;
}
