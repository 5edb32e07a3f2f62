// The output's period as a receiver on 127.0.0.1 sees it, for a benchmark that drives the program
// from outside (tests/web/pages_bench.mjs): ondula_bench_wire_periods FIRST_PATH
// Prints "port N" once it listens. On a line "start" on its standard input it begins to keep
// the kernel's arrival time of each tick's first message (FIRST_PATH); on "stop" (or the end of
// its input) it prints "periods COUNT p50 MS p99 MS max MS messages N" and ends.
//
// Its reading thread asks for real-time priority just below the output thread's: 50 pages on a
// small machine would otherwise starve it for seconds, its socket's buffer would overflow and
// the ticks it missed would read as long periods. Its reads are light (every millisecond).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/thread_priority.h"
#include "program_probe.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ondula_bench_wire_periods FIRST_PATH\n");
    return 2;
  }
  ondula::bench::Receiver receiver(argv[1], 5);
  if (const auto realtime = receiver.realtime(); !realtime.granted)
    std::fprintf(stderr, "receiver at normal priority: %s\n", realtime.text.c_str());
  std::printf("port %d\n", receiver.port());
  std::fflush(stdout);
  std::size_t from = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "start") from = receiver.tick_starts().size();
    if (line == "stop") break;
  }
  const std::vector<std::int64_t> starts = receiver.tick_starts();
  std::vector<double> periods;
  for (std::size_t k = std::max<std::size_t>(from, 1); k < starts.size(); ++k)
    periods.push_back(static_cast<double>(starts[k] - starts[k - 1]) / 1e6);
  std::sort(periods.begin(), periods.end());
  const auto at = [&](double q) {
    if (periods.empty()) return 0.0;
    return periods[std::min(periods.size() - 1, static_cast<std::size_t>(q * periods.size()))];
  };
  std::printf("periods %zu p50 %.2f p99 %.2f max %.2f messages %llu\n", periods.size(), at(0.5),
              at(0.99), periods.empty() ? 0.0 : periods.back(),
              static_cast<unsigned long long>(receiver.messages()));
  return 0;
}
