#pragma once

// What the main window needs of the windows and components it hosts but does not build itself:
// the visualizer front and the preset manager window. Each comes from a factory, so the main
// window works (and is tested) before they exist and with test doubles.

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/platform.h"
#include "core/effect_commands.h"
#include "ui/phone_page.h"
#include "viz/proc_snapshot.h"

namespace ondula {

class Backend;

// The visualizer front (VisualizerBridge) as the main window drives it.
class VisualizerFront {
 public:
  virtual ~VisualizerFront() = default;
  virtual bool is_open() = 0;
  // Opens the visualizer; failures reach the caller.
  virtual void start(QWidget* root_window) = 0;
  virtual void stop() = 0;
  virtual void poke_state(const ProcSnapshot& state) = 0;
  virtual void refresh_tracks() = 0;
};

// The preset manager window as the main window opens it.
class PresetManagerFront {
 public:
  virtual ~PresetManagerFront() = default;
  // Shows the window, or brings the existing one to the front.
  virtual void open() = 0;
};

// Optional capability of a preset manager: running the remote effect commands on its library,
// so its cards and active panel follow. UI thread only.
class PresetManagerRemote {
 public:
  virtual ~PresetManagerRemote() = default;
  virtual void run_effect_command(const EffectCommand& command) = 0;
};

// Optional capability of a preset manager: closing it at shutdown.
class PresetManagerClose {
 public:
  virtual ~PresetManagerClose() = default;
  virtual void close() = 0;
};

using VisualizerFactory =
    std::function<std::unique_ptr<VisualizerFront>(Backend& backend, QWidget* root_window)>;
// May return nullptr: no preset manager in this build, the menu entry then does nothing.
using PresetManagerFactory = std::function<std::unique_ptr<PresetManagerFront>(Backend& backend)>;

struct MainUIHooks {
  VisualizerFactory make_visualizer;
  PresetManagerFactory make_preset_manager;
  // The operator's address templates; empty: the built-ins alone, and no editor.
  std::filesystem::path templates_file;
  // The phone page as the web server serves it, read each time Setup shows it; empty: no web
  // server in this program.
  std::function<PhonePage()> phone_page;
};

// The program's own components; the visualizer bridge behaves as on `platform`.
MainUIHooks default_main_ui_hooks(Platform platform = build_platform());

}  // namespace ondula
