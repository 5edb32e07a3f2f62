// Visualizer: building a track snapshot, and building plus painting one aggregate frame in
// software into an SDL surface.
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "core/backend.h"
#include "core/tracks_snapshot.h"
#include "headline.h"
#include "renderer/renderer_fonts.h"
#include "renderer/scene_painter.h"
#include "viz/scene.h"
#include "viz/tracks_agg.h"

namespace ondula {
namespace {

using namespace viz_palette;

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

// (fmt::format rather than "G" + std::to_string: g++ 12 reports a false -Wrestrict at -O3.)
// 64 groups of one target each, alternating curved and linear shapes, every fourth with noise.
void BM_TracksAgg(benchmark::State& state) {
  Backend b;
  AttributeInput groups;
  for (int i = 0; i < state.range(0); ++i)
    groups.push_back({fmt::format("G{}", i), {{osc(fmt::format("/g/{}", i))}}});
  b.set_attributes(groups);
  for (int i = 0; i < state.range(0); ++i) {
    const std::string g = fmt::format("G{}", i);
    b.set_param_for_attr(g, "wave", i % 2 ? "linear" : "curved");
    b.set_param_for_attr(g, "env_high", 0.1 * (i % 5));
    if (i % 4 == 0) {
      b.set_param_for_attr(g, "noiser_enabled", true);
      b.set_param_for_attr(g, "noiser_depth", 0.3);
    }
  }
  for (auto _ : state) {
    TracksAgg agg = make_tracks_agg_from_backend(b);
    benchmark::DoNotOptimize(agg.tracks.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TracksAgg)->Arg(64)->Unit(benchmark::kMillisecond);

constexpr int W = 1280, H = 720;

// `tracks` tracks of `lanes` lanes with the generator's defaults (curved, speed 1, full swing
// around the middle), each group spread over its lanes and offset in phase from the next.
RendererState aggregate_state(int tracks, int lanes) {
  RendererState rs = make_renderer_state(0.0);
  TracksAgg agg;
  for (int i = 0; i < tracks; ++i) {
    agg.tracks.push_back({fmt::format("T{}", i), kColors[i % 8], build_lut_from_wave(WaveFn()), 1.0,
                          127.5, 127.5, 1.0, 11.25 * i, lanes});
  }
  agg.now = 10.0;
  rs.tr_agg = agg;
  return rs;
}

// 32 tracks of 8 lanes at 1280 x 720: build the Scene and paint it into a surface.
void BM_RendererFrame(benchmark::State& state) {
  TTF_Init();
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGBA32);
  LoadedFont font = open_renderer_font(14);
  {
    RendererState rs =
        aggregate_state(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ScenePainter painter(font.font);
    double t = 10.0;
    for (auto _ : state) {
      rs.tr_agg->now = t;
      painter.paint(build_scene(rs, W, H, t), surface);
      t += 1.0 / 30.0;
    }
  }
  if (font.font) TTF_CloseFont(font.font);
  SDL_FreeSurface(surface);
  TTF_Quit();
}
BENCHMARK(BM_RendererFrame)->Args({32, 8})->Unit(benchmark::kMillisecond);

// The same frame's Scene alone, to tell building from painting.
void BM_SceneBuild(benchmark::State& state) {
  const RendererState rs = aggregate_state(32, 8);
  for (auto _ : state)
    benchmark::DoNotOptimize(build_scene(rs, W, H, 10.0).items.size());
}
BENCHMARK(BM_SceneBuild)->Unit(benchmark::kMillisecond);

// Painting alone (without texts).
void BM_ScenePaint(benchmark::State& state) {
  const Scene scene = build_scene(aggregate_state(32, 8), W, H, 10.0);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGBA32);
  ScenePainter painter(nullptr);
  for (auto _ : state)
    painter.paint(scene, surface);
  SDL_FreeSurface(surface);
}
BENCHMARK(BM_ScenePaint)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondula

int main(int argc, char** argv) {
  using namespace ondula::bench;
  return run_with_headlines(argc, argv, [](const Figures& f) {
    headline("tracks_agg_ms_64", f.at("BM_TracksAgg/64") / 1e6, 3);
    headline("renderer_frame_ms_32x8", f.at("BM_RendererFrame/32/8") / 1e6, 3);
    // CPU time beside real time: on a busy machine the wall clock also counts the waits.
    headline("tracks_agg_cpu_ms_64", f.at("BM_TracksAgg/64/cpu") / 1e6, 3);
    headline("renderer_frame_cpu_ms_32x8", f.at("BM_RendererFrame/32/8/cpu") / 1e6, 3);
  });
}
