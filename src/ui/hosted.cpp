#include "ui/hosted.h"

#include "effects/template_book.h"
#include "ui/preset_manager.h"
#include "ui/visualizer/bridge.h"

namespace ondula {

MainUIHooks default_main_ui_hooks(Platform platform) {
  return {
      .make_visualizer = [platform](Backend& backend,
                                    QWidget* root_window) -> std::unique_ptr<VisualizerFront> {
        return std::make_unique<VisualizerBridge>(backend, root_window,
                                                  BridgeDeps{.platform = platform});
      },
      .make_preset_manager = [](Backend& backend) -> std::unique_ptr<PresetManagerFront> {
        return std::make_unique<PresetManagerUI>(backend);
      },
      .templates_file = templates_file_for(default_effects_dirs()),
  };
}

}  // namespace ondula
