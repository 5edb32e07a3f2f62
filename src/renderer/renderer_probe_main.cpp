// Stand-in renderer child for the process tests: the real loop, plus a report of the final
// state in the file named by ONDULA_RENDERER_PROBE.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "renderer/run_visualizer.h"

int main(int argc, char** argv) {
  using namespace ondula;
  RendererHooks hooks;
  if (const char* path = std::getenv("ONDULA_RENDERER_PROBE")) {
    hooks.on_exit = [path](const RendererState& s, long frames) {
      std::string labels;
      if (s.tr_agg) {
        for (const AggTrack& t : s.tr_agg->tracks)
          labels += t.label + ";";
      }
      const std::string report =
          fmt::format("frames={} speed={} group_size={} tr_agg={} labels={}\n", frames, s.speed,
                      s.group_size, s.tr_agg ? 1 : 0, labels);
      if (std::FILE* f = std::fopen(path, "w")) {
        std::fputs(report.c_str(), f);
        std::fclose(f);
      }
    };
  }
  return renderer_main(argc, argv, hooks);
}
