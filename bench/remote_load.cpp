// Load on the remote-control server: an in-process Backend and OSCInServer on 127.0.0.1, and a
// sender thread that sends a realistic mix of datagrams at a fixed rate (default 20,000 per
// second for 5 s). Reports how many datagrams were handled and dropped, the growth of resident
// memory, and whether the backend is consistent afterwards.
//
//   ondula_bench_remote_load [rate_per_s] [seconds]
//   ondula_bench_remote_load novel [count]
//
// The second form sends `count` datagrams (default 100,000), each writing the speed of a group
// never named before, as a typo loop in a show controller or a hostile sender would, and reports
// the growth of resident memory: the store's limits keep it bounded.
//
// The server prints two console lines per message; they go to /dev/null here, the report to the
// original standard output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/backend.h"
#include "core/osc_in.h"

namespace ondula {
namespace {

double rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0.0;
}

using Packet = std::vector<std::uint8_t>;

Packet serialise(lo_message m, const char* path) {
  std::size_t size = lo_message_length(m, path);
  Packet out(size);
  lo_message_serialise(m, path, out.data(), &size);
  out.resize(size);
  lo_message_free(m);
  return out;
}

lo_message with_float(float v) {
  lo_message m = lo_message_new();
  lo_message_add_float(m, v);
  return m;
}

lo_message with_string(const char* s) {
  lo_message m = lo_message_new();
  lo_message_add_string(m, s);
  return m;
}

lo_message with_int(int v) {
  lo_message m = lo_message_new();
  lo_message_add_int32(m, v);
  return m;
}

// Values every message draws from, so that the final state can be checked against them.
const float kSpeeds[] = {0.25f, 0.5f, 1.0f, 2.0f};
const float kLevels[] = {0.0f, 64.0f, 127.5f, 255.0f};
const float kShares[] = {0.0f, 0.25f, 0.5f, 1.0f};

// What a control surface sends while an operator works: global faders, per-group and
// per-target edits, switches, an occasional bundle, start and stop.
std::vector<Packet> make_mix() {
  std::vector<Packet> mix;
  for (int k = 0; k < 4; ++k) {
    mix.push_back(serialise(with_float(kSpeeds[k]), "/ondula/speed"));
    mix.push_back(serialise(with_float(kLevels[k]), "/ondula/amp"));
    mix.push_back(serialise(with_float(kLevels[3 - k]), "/ondula/offset"));
    mix.push_back(serialise(with_float(kShares[k]), "/ondula/env/rise"));
    mix.push_back(serialise(with_float(kShares[k]), "/ondula/phase/spread"));
    mix.push_back(serialise(with_float(kShares[k]), "/ondula/noiser/depth"));
    mix.push_back(serialise(with_float(kSpeeds[k]), "/ondula/attr/DIMMER#2/speed"));
    mix.push_back(serialise(with_float(kShares[k]), "/ondula/attr/RED/env/fall"));
    mix.push_back(serialise(with_float(kLevels[k]), "/ondula/attr/PAN/amp"));
    mix.push_back(serialise(
        lo_message_new(),
        fmt::format("/ondula/attr/DIMMER#{}/phase/offset_deg/{}", k + 1, k * 90).c_str()));
  }
  mix.push_back(serialise(with_string("linear"), "/ondula/wave"));
  mix.push_back(serialise(with_string("curved"), "/ondula/wave"));
  mix.push_back(serialise(with_string("linear"), "/ondula/attr/PAN/wave"));
  mix.push_back(serialise(with_int(1), "/ondula/gate"));
  mix.push_back(serialise(lo_message_new(), "/ondula/gate/off"));
  mix.push_back(serialise(with_int(128), "/ondula/blackout"));
  mix.push_back(serialise(lo_message_new(), "/ondula/attr/DIMMER/gate_blackout/on"));
  mix.push_back(serialise(lo_message_new(), "/ondula/start"));
  mix.push_back(serialise(lo_message_new(), "/ondula/stop"));
  mix.push_back(serialise(with_float(0.5f), "/ondula/unknown"));
  {
    lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_bundle_add_message(b, "/ondula/speed", with_float(kSpeeds[1]));
    lo_bundle_add_message(b, "/ondula/attr/DIMMER#1/speed", with_float(kSpeeds[2]));
    std::size_t size = lo_bundle_length(b);
    Packet p(size);
    lo_bundle_serialise(b, p.data(), &size);
    lo_bundle_free_recursive(b);
    mix.push_back(p);
  }
  return mix;
}

template <typename T, std::size_t N>
bool one_of(double v, const T (&set)[N], double scale = 1.0) {
  return std::any_of(std::begin(set), std::end(set),
                     [&](T s) { return std::fabs(static_cast<double>(s) * scale - v) < 1e-9; });
}

TargetRecord osc_target(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

// Sends `count` datagrams of novel group names at 10,000 per second (what the server handles
// without dropping) and reports the growth of resident memory.
int run_novel(long count, FILE* report) {
  Backend backend;
  OSCInServer server(backend, "127.0.0.1", 0);
  server.start();
  const double rss_before = rss_mb();
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
  constexpr double kRate = 10000.0;
  const auto start = std::chrono::steady_clock::now();
  for (long sent = 0; sent < count;) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const long due = std::min(count, static_cast<long>(elapsed * kRate)); sent < due; ++sent) {
      const Packet p =
          serialise(with_float(1.5f), fmt::format("/ondula/attr/NOVEL{}/speed", sent).c_str());
      ::send(s, p.data(), p.size(), 0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::close(s);
  std::uint64_t seen = 0;
  for (int quiet = 0; quiet < 20;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::uint64_t now = server.handled() + server.dropped();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
  const double rss_after = rss_mb();
  server.stop();
  std::fprintf(report,
               "remote novel: %ld datagrams, handled %llu, dropped by the pool %llu, writes "
               "refused %llu; resident memory %.1f MB before, %.1f MB after\n",
               count, static_cast<unsigned long long>(server.handled()),
               static_cast<unsigned long long>(server.dropped()),
               static_cast<unsigned long long>(server.refused_writes()), rss_before, rss_after);
  std::fprintf(report, "remote_rss_growth_mb_novel: %.2f\n", rss_after - rss_before);
  return 0;
}

}  // namespace
}  // namespace ondula

int main(int argc, char** argv) {
  using namespace ondula;
  const bool novel = argc > 1 && std::string(argv[1]) == "novel";
  const long rate = !novel && argc > 1 ? std::atol(argv[1]) : 20000;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;

  // Console lines to /dev/null; the report goes to the original standard output.
  std::fflush(stdout);
  const int report_fd = ::dup(STDOUT_FILENO);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  ::close(null_fd);
  FILE* report = ::fdopen(report_fd, "w");
  if (novel) {
    const int code = run_novel(argc > 2 ? std::atol(argv[2]) : 100000, report);
    std::fclose(report);
    return code;
  }

  const std::vector<Packet> mix = make_mix();

  int failures = 0;
  std::uint64_t handled = 0;
  std::uint64_t dropped = 0;
  const long total = static_cast<long>(static_cast<double>(rate) * seconds);
  double send_seconds = 0.0;
  double rss_before = 0.0;
  double rss_after = 0.0;
  {
    Backend backend;
    backend.set_attributes(
        {{"DIMMER",
          {{osc_target("/d/1"), osc_target("/d/2"), osc_target("/d/3"), osc_target("/d/4")}}},
         {"RED", {{osc_target("/circ/1/level"), osc_target("/circ/2/level")}}},
         {"PAN", {{osc_target("/p/1")}}}});
    const AttributeMap attributes_before = backend.get_attributes();

    OSCInServer server(backend, "127.0.0.1", 0);
    server.start();
    rss_before = rss_mb();

    std::thread sender([&] {
      const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(server.port()));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
      const auto start = std::chrono::steady_clock::now();
      long sent = 0;
      while (sent < total) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long due = std::min(total, static_cast<long>(elapsed * static_cast<double>(rate)));
        for (; sent < due; ++sent) {
          const Packet& p = mix[static_cast<std::size_t>(sent) % mix.size()];
          ::send(s, p.data(), p.size(), 0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      send_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ::close(s);
    });
    sender.join();

    // Let the server finish what it holds: wait until the counts stop moving.
    std::uint64_t seen = 0;
    for (int quiet = 0; quiet < 20;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::uint64_t now = server.handled() + server.dropped();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
    server.stop();
    handled = server.handled();
    dropped = server.dropped();
    rss_after = rss_mb();

    // Consistency: every field holds one of the values sent, the routing is untouched, and the
    // groups still evaluate to levels 0..1.
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(report, "inconsistent: %s\n", what);
        ++failures;
      }
    };
    check(one_of(backend.real("/ondula/speed"), kSpeeds), "speed");
    check(one_of(backend.real("/ondula/amp"), kLevels), "amp");
    check(one_of(backend.real("/ondula/offset"), kLevels), "offset");
    check(one_of(backend.real("/ondula/env/rise"), kShares), "env_rise");
    check(one_of(backend.real("/ondula/phase/spread"), kShares), "phase_spread");
    check(one_of(backend.real("/ondula/noiser/depth"), kShares), "noiser_depth");
    check(backend.text("/ondula/wave") == "curved" || backend.text("/ondula/wave") == "linear",
          "wave");
    check(std::fabs(backend.real("/ondula/blackout") - 128.0 / 255.0) < 1e-12, "blackout");
    check(backend.get_attributes() == attributes_before, "attributes");
    const ParamSet t2 = backend.merge_params_for_index("DIMMER", 2);
    const Value* t2_speed = t2.find("speed");
    check(t2_speed && t2_speed->is_real() && one_of(t2_speed->to_real(), kSpeeds), "DIMMER#2");
    check(*backend.merge_params_for_index("DIMMER", 1).find("gate_blackout") == Value(true),
          "DIMMER gate");
    for (const auto& group : attributes_before) {
      for (double v : backend.eval_attr_values01(group.name, Value(1.25)))
        check(v >= 0.0 && v <= 1.0, "evaluation");
    }
    backend.stop();
  }

  const double per_s = static_cast<double>(handled) / seconds;
  std::fprintf(report,
               "remote load: %ld datagrams in %.2f s (%.0f/s requested), handled %llu, dropped "
               "by the pool %llu, lost before the server %lld, consistent: %s\n",
               total, send_seconds, static_cast<double>(rate),
               static_cast<unsigned long long>(handled), static_cast<unsigned long long>(dropped),
               static_cast<long long>(total) - static_cast<long long>(handled + dropped),
               failures == 0 ? "yes" : "no");
  std::fprintf(report, "remote load: resident memory %.1f MB before, %.1f MB after\n", rss_before,
               rss_after);
  std::fprintf(report, "remote_handled_per_s: %.0f\n", per_s);
  std::fprintf(report, "remote_rss_growth_mb: %.2f\n", rss_after - rss_before);
  std::fclose(report);
  return failures == 0 ? 0 : 1;
}
