// The CPU a remote save of a large show costs: 100 groups of 1,000 targets, and 100,000 target
// overrides (the most remote control creates by default) on one of them, as a sender writing
// /ondula/attr/DIMMER/N/amp for N = 1..100,000 leaves them; saved as /ondula/effect/save saves it
// headless: captured, then written by the library's saver. Prints remote_save_cpu_s_100k (goal:
// under 1 s) and the file's size.
#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/console.h"
#include "core/backend.h"
#include "effects/remote.h"

namespace ondula {
namespace {

constexpr int kGroups = 100;
constexpr int kTargets = 1000;
constexpr int kOverrides = 100'000;

// The lines go nowhere: the figure is the save's, not the terminal's.
class NoLines : public ConsoleSink {
 public:
  void write_lines(std::string_view, LineKind) override {}
};

double process_cpu_s() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int run() {
  static NoLines no_lines;
  install_console_sink(&no_lines);
  namespace fs = std::filesystem;
  std::string folder = (fs::temp_directory_path() / "ondula-save-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return 1;

  Backend backend;
  backend.set_osc_out_enabled(false);
  AttributeInput layout;
  for (int g = 0; g < kGroups; ++g) {
    std::vector<TargetRecord> targets;
    for (int t = 1; t <= kTargets; ++t)
      targets.push_back({{"type", "osc"}, {"path", fmt::format("/g{}/{}", g, t)}});
    layout.emplace_back(fmt::format("G{}", g), std::move(targets));
  }
  backend.set_attributes(layout);
  for (int n = 1; n <= kOverrides; ++n)
    backend.set_param_for_attr(fmt::format("G0#{}", n), "amp", 100.0 + n % 50);

  EffectLibrary library(backend, effects_dirs_for(fs::path(folder) / "app"));
  const double before = process_cpu_s();
  run_effect_command(library, {EffectCommand::Kind::save, "Big", false}, RemoteSave::in_background);
  library.saver().finish(std::chrono::hours(1));
  const double cpu = process_cpu_s() - before;

  const fs::path file = library.dirs().effects_dir / "Big.json";
  std::error_code ec;
  const auto bytes = fs::file_size(file, ec);
  install_console_sink(nullptr);
  std::printf("remote_save_file_mb_100k: %.2f\n",
              ec ? 0.0 : static_cast<double>(bytes) / (1 << 20));
  std::printf("remote_save_cpu_s_100k: %.3f\n", cpu);
  fs::remove_all(folder, ec);
  return 0;
}

}  // namespace
}  // namespace ondula

int main() {
  return ondula::run();
}
