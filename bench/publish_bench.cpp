// The publishing tick for 100, 1,000 and 5,000 OSC targets, against a baseline that sends the
// same datagrams with nothing but sendmmsg. Run with stdout going to a file (scripts/bench does),
// so the tick's console lines are really written; the report and the headline figures go to
// stderr.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/backend.h"
#include "headline.h"
#include "osc/encoder.h"
#include "program_probe.h"

namespace ondula {
namespace {

// The receiving end: a bound socket that is never read, the same for the tick and the baseline.
class Sink {
 public:
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("sink");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    addr_ = a;
  }
  ~Sink() { ::close(fd_); }
  int port() const { return ntohs(addr_.sin_port); }
  const sockaddr_in& addr() const { return addr_; }

 private:
  int fd_ = -1;
  sockaddr_in addr_{};
};

// The publishing benchmarks' rig (four groups, half on byte-level paths), with the visualizer's
// time base running.
void route(Backend& b, int n) {
  bench::route_rig(b, n);
  b.set_visualizer_paused(false);
}

// Empties stdout when it is a file, so the lines of all runs do not pile up into gigabytes; the
// file keeps the last run's lines.
void rewind_stdout_file() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    if (::ftruncate(STDOUT_FILENO, 0) == 0) ::lseek(STDOUT_FILENO, 0, SEEK_SET);
  }
}

void BM_TickAndPublish(benchmark::State& state) {
  rewind_stdout_file();
  auto clock = std::make_shared<ManualClock>();
  Backend b(clock);
  Sink sink;
  route(b, static_cast<int>(state.range(0)));
  b.set_osc_out_target("127.0.0.1", sink.port());
  // The tick's own work, without the sleeps that spread its slices over half a period.
  b.set_output_form({.burst = 0});
  for (auto _ : state) {
    clock->advance(0.05);  // every tick passes the rate limit
    b.tick_and_publish();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TickAndPublish)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The quiet tick's own work, which the output thread adds to the kernel's: evaluation and the
// datagrams made ready, with a target port that no datagram can go to, so none leaves.
void BM_QuietTickOwnWork(benchmark::State& state) {
  auto clock = std::make_shared<ManualClock>();
  Backend b(clock);
  route(b, static_cast<int>(state.range(0)));
  b.set_osc_out_target("127.0.0.1", 70000);
  b.set_output_form({.burst = 0, .quiet = true});
  for (auto _ : state) {
    clock->advance(0.05);
    b.tick_and_publish();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QuietTickOwnWork)->Arg(2048)->Unit(benchmark::kMicrosecond);

// The same datagrams as one tick, sent with a bare sendmmsg loop from a socket of its own.
void BM_BaselineSendmmsg(benchmark::State& state) {
  Backend b;
  Sink sink;
  route(b, static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> buffer;
  std::vector<std::size_t> offsets;
  const double t = 0.3;
  for (const auto& g : b.get_attributes()) {
    const auto values = b.eval_group_values01_by_index(g.name, t);
    std::size_t i = 0;
    for (const auto& target : g.targets) {
      const double v = values[i++];
      const double arg = Backend::use_byte_payload(target.path) ? std::nearbyint(255 * v) : v;
      offsets.push_back(buffer.size());
      osc::encode_message(target.path, std::vector<double>{arg}, buffer);
    }
  }
  offsets.push_back(buffer.size());
  const std::size_t count = offsets.size() - 1;
  std::vector<iovec> iov(count);
  std::vector<mmsghdr> msgs(count);
  for (std::size_t k = 0; k < count; ++k) {
    iov[k] = {buffer.data() + offsets[k], offsets[k + 1] - offsets[k]};
    msgs[k] = {};
    msgs[k].msg_hdr.msg_name = const_cast<sockaddr_in*>(&sink.addr());
    msgs[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    msgs[k].msg_hdr.msg_iov = &iov[k];
    msgs[k].msg_hdr.msg_iovlen = 1;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (auto _ : state) {
    std::size_t next = 0;
    while (next < count) {
      const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(count - next, 1024));
      const int n = ::sendmmsg(fd, msgs.data() + next, chunk, 0);
      next += n > 0 ? static_cast<std::size_t>(n) : 1;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineSendmmsg)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondula

int main(int argc, char** argv) {
  using namespace ondula::bench;
  return run_with_headlines(
      argc, argv,
      [](const Figures& f) {
        auto ms = [&](const std::string& key) { return figure(f, key) / 1e6; };
        headline("publish_tick_ms_100", ms("BM_TickAndPublish/100"), 3);
        headline("publish_tick_ms_1000", ms("BM_TickAndPublish/1000"), 3);
        headline("publish_tick_ms_5000", ms("BM_TickAndPublish/5000"), 3);
        headline("publish_baseline_ms_5000", ms("BM_BaselineSendmmsg/5000"), 3);
        headline("publish_quiet_tick_own_us_2048", figure(f, "BM_QuietTickOwnWork/2048") / 1e3, 1);
        headline("publish_ratio_5000",
                 ms("BM_TickAndPublish/5000") / ms("BM_BaselineSendmmsg/5000"), 2);
      },
      /*report_to_stderr=*/true);
}
