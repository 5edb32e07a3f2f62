// Wave building and evaluation, whole-group evaluation, the engine's frame, the beat clock, and
// one autosave of a large show.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "alloc_counter.h"
#include "core/backend.h"
#include "core/beat_clock.h"
#include "effects/json.h"
#include "effects/show_file.h"
#include "headline.h"
#include "model/engine.h"

namespace ondula {
namespace {

// Build plus one evaluation of one target's wave, as the evaluation does per target per tick.
template <typename Build>
void build_and_eval(benchmark::State& state, Build build) {
  double p = 0.0;
  const std::uint64_t allocs_before = bench::allocation_count();
  for (auto _ : state) {
    const WaveFn w = build();
    benchmark::DoNotOptimize(w(p, 1.0, 127.5, 127.5, 0.0));
    p += 0.001;
    if (p >= 1.0) p = 0.0;
  }
  state.counters["allocs_per_build"] =
      static_cast<double>(bench::allocation_count() - allocs_before) /
      static_cast<double>(state.iterations());
}

void BM_WavePlain(benchmark::State& state) {
  build_and_eval(state, [] { return make_segmented("curved", 1.0, 0.0, 1.0, 0.0); });
}
BENCHMARK(BM_WavePlain);

void BM_WaveGated(benchmark::State& state) {
  build_and_eval(state, [] {
    return make_segmented("linear", 1.0, 0.5, 1.0, 1.0,
                          {.gate_blackout = true, .blackout_dmx = 51.0});
  });
}
BENCHMARK(BM_WaveGated);

void BM_WaveNoise(benchmark::State& state) {
  build_and_eval(state, [] {
    return wrap_with_noise(make_segmented("curved", 1.0, 0.0, 1.0, 0.0), 0.4, 8.0);
  });
}
BENCHMARK(BM_WaveNoise);

void BM_EvalGroup(benchmark::State& state) {
  Backend backend;
  std::vector<TargetRecord> targets;
  for (int i = 0; i < state.range(0); ++i) {
    targets.push_back(
        {{"type", "osc"}, {"path", "/devicephase/" + std::to_string(i + 1) + "/INTENSITY/DIMMER"}});
  }
  backend.set_attributes({{"DIMMER", targets}});
  backend.set_param_for_attr("DIMMER", "phase_spread", 1.0);
  backend.set_param_for_attr("DIMMER#3", "amp", 60.0);
  double t = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(backend.eval_group_values01_by_index("DIMMER", t));
    t += 0.05;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EvalGroup)->Arg(16)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);

// One engine frame as the running Backend computes it with 512 lanes: 512 channels, each its own
// phase group, the global curved wave.
void BM_EngineFrame(benchmark::State& state) {
  auto clock = std::make_shared<ManualClock>();
  std::vector<int> channels(512);
  for (int i = 0; i < 512; ++i)
    channels[i] = i + 1;
  LFOEngine engine(20.0, make_segmented("curved", 1.0, 0.0, 1.0, 0.0), 1.0, 127.5, 127.5, 1, 512,
                   true,
                   {.targets = channels, .group_size = 512, .phase_spread = 1.0, .clock = clock});
  for (auto _ : state) {
    clock->advance(0.05);
    benchmark::DoNotOptimize(engine.compute_frame());
  }
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMicrosecond);

// What a publishing tick asks of the beat clock: one capture at the tick's time, then the beat
// at that time (Link off, on the real clock).
void BM_BeatClock(benchmark::State& state) {
  const auto clock = system_clock();
  const auto beats = make_link_beat_clock(clock);
  double t = clock->monotonic();
  for (auto _ : state) {
    benchmark::DoNotOptimize(beats->capture(t).beat_at(t));
    t += 0.05;
  }
}
BENCHMARK(BM_BeatClock);

// One save of the show as the autosaver makes it, on a thread of its own: the copy under
// Backend's lock (its mean time is the counter "copy_ms": the only part the output thread can wait
// for), then the text and the file: temporary file, fsync, rename, fsync of the folder. The rig:
// four groups sharing the targets, one of them on DMX slots with a value form, phase spreads and
// one override in fifty.
void BM_Autosave(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Backend backend;
  AttributeInput rig;
  const char* groups[] = {"DIMMER", "RED", "GREEN", "PAN"};
  for (int g = 0; g < 4; ++g) {
    std::vector<TargetRecord> targets;
    for (int i = g; i < n; i += 4) {
      if (g == 3) {
        targets.push_back({{"type", "osc"},
                           {"path", "/dmx/universe/" + std::to_string(1 + i / 512) + "/" +
                                        std::to_string(1 + i % 512)},
                           {"form", "float01"},
                           {"universe", 1 + i / 512},
                           {"slot", 1 + i % 512}});
      } else {
        targets.push_back(
            {{"type", "osc"}, {"path", "/devicephase/" + std::to_string(i + 1) + "/" + groups[g]}});
      }
    }
    rig.emplace_back(groups[g], std::move(targets));
  }
  backend.set_attributes(rig);
  for (const char* g : groups) {
    backend.set_param_for_attr(g, "phase_spread", 1.0);
    for (int k = 1; k <= n / 4; k += 50)
      backend.set_param_for_attr(std::string(g) + "#" + std::to_string(k), "amp", 60.0);
  }
  char folder[] = "/tmp/ondula-bench-save-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(folder);
  const std::filesystem::path file = dir / "show.json";
  // Where the time goes: the copy, the text, the file (written, flushed, renamed).
  double copy_s = 0.0;
  double text_s = 0.0;
  double file_s = 0.0;
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  for (auto _ : state) {
    const auto start = Clock::now();
    const ShowState show = backend.show_state();
    const auto copied = Clock::now();
    const std::string text = show_file_text(show);
    const auto written = Clock::now();
    write_file_atomically(file, text);
    const auto saved = Clock::now();
    copy_s += seconds(start, copied);
    text_s += seconds(copied, written);
    file_s += seconds(written, saved);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["copy_ms"] = copy_s * 1e3 / runs;
  state.counters["text_ms"] = text_s * 1e3 / runs;
  state.counters["file_ms"] = file_s * 1e3 / runs;
  state.counters["file_kb"] = static_cast<double>(std::filesystem::file_size(file)) / 1024.0;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Autosave)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondula

int main(int argc, char** argv) {
  using namespace ondula::bench;
  return run_with_headlines(argc, argv, [](const Figures& f) {
    headline("wave_eval_ns", figure(f, "BM_WavePlain"));
    headline("wave_allocs_per_build", figure(f, "BM_WavePlain/allocs_per_build"), 0);
    headline("eval_group_us_4096", figure(f, "BM_EvalGroup/4096") / 1e3);
    headline("engine_frame_us", figure(f, "BM_EngineFrame") / 1e3);
    // The frame's own cost, apart from time lost to other processes on a shared machine.
    headline("engine_frame_cpu_us", figure(f, "BM_EngineFrame/cpu") / 1e3);
    headline("beat_clock_ns", figure(f, "BM_BeatClock"));
    headline("autosave_ms_5000", figure(f, "BM_Autosave/5000") / 1e6, 2);
    headline("autosave_copy_ms_5000", figure(f, "BM_Autosave/5000/copy_ms"), 3);
  });
}
