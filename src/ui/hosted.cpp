#include "ui/hosted.h"

#include <stdexcept>

#include "ui/preset_manager.h"

namespace ondula {
namespace {

// Stands in for the visualizer while the program has none: it never opens.
class MissingVisualizer final : public VisualizerFront {
 public:
  bool is_open() override { return false; }
  void start(QWidget*) override { throw std::runtime_error("no visualizer available"); }
  void stop() override {}
  void poke_state(const ProcSnapshot&) override {}
  void refresh_tracks() override {}
};

}  // namespace

MainUIHooks default_main_ui_hooks() {
  return {
      .make_visualizer = [](Backend&, QWidget*) -> std::unique_ptr<VisualizerFront> {
        return std::make_unique<MissingVisualizer>();
      },
      .make_preset_manager = [](Backend& backend) -> std::unique_ptr<PresetManagerFront> {
        return std::make_unique<PresetManagerUI>(backend);
      },
  };
}

}  // namespace ondula
