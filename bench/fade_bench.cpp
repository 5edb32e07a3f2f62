// What a fade adds to a tick: the quiet tick's own work for 2,048 targets, steady and during a
// fade that evaluates the old look beside the new one and mixes them per target. The datagrams
// are made ready but go nowhere (a port no datagram can reach), so the figures are our work.
#include <benchmark/benchmark.h>

#include <string>

#include "core/backend.h"
#include "headline.h"
#include "program_probe.h"

namespace ondula {
namespace {

// The output benchmarks' rig of `n` targets, the time base running, the output quiet.
void rig(Backend& b, int n) {
  bench::route_rig(b, n);
  b.set_visualizer_paused(false);
  b.set_osc_out_target("127.0.0.1", 70000);
  b.set_output_form({.burst = 0, .quiet = true});
}

void BM_QuietTick(benchmark::State& state) {
  auto clock = std::make_shared<ManualClock>();
  Backend b(clock);
  rig(b, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    clock->advance(0.05);
    b.tick_and_publish();
  }
}
BENCHMARK(BM_QuietTick)->Arg(2048)->Unit(benchmark::kMicrosecond);

// A recall into the same rig with every group's wave retuned: each target is evaluated in both
// looks and mixed. The fade is as long as a fade can be, so it never ends while measured.
void BM_QuietTickFading(benchmark::State& state) {
  auto clock = std::make_shared<ManualClock>();
  Backend b(clock);
  rig(b, static_cast<int>(state.range(0)));
  clock->advance(0.05);
  b.tick_and_publish();
  b.begin_fade(Backend::kMaxFadeS);
  for (const char* g : {"DIMMER", "RED", "GREEN", "PAN"}) {
    b.set_param_for_attr(g, "speed", 2.5);
    b.set_param_for_attr(g, "wave", "linear");
  }
  for (auto _ : state) {
    clock->advance(0.05);
    b.tick_and_publish();
  }
  if (!b.fading()) state.SkipWithError("the fade ended while measured");
}
BENCHMARK(BM_QuietTickFading)->Arg(2048)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ondula

int main(int argc, char** argv) {
  using namespace ondula::bench;
  return run_with_headlines(argc, argv, [](const Figures& f) {
    // CPU time: the work a fade adds, which a busy machine's waits would hide in real time.
    const double steady = figure(f, "BM_QuietTick/2048/cpu") / 1e3;
    const double fading = figure(f, "BM_QuietTickFading/2048/cpu") / 1e3;
    headline("fade_tick_us_2048", fading, 1);
    headline("fade_tick_extra_us_2048", fading - steady, 1);
  });
}
