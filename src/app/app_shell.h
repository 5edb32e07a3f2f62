#pragma once

// The program: start-up, the event loop and the one close sequence, with a window or headless.

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/remote_settings.h"
#include "app/startup.h"
#include "base/platform.h"
#include "effects/dirs.h"
#include "ui/hosted.h"
#include "ui/main_ui.h"

namespace ondula {

class Backend;
class InterruptNotifier;
class SharedEffectLibrary;

// A failure that ends start-up; its message says what to fix.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CloseStep {
  std::string name;
  std::function<void()> run;
};
// Runs every step in order, whatever happened in the earlier ones; failures are ignored.
void run_close_sequence(const std::vector<CloseStep>& steps);
// The backend's steps of every close sequence: "stop" (the engine halts) and "stop_osc" (the
// remote-control server frees its port). A null backend makes them do nothing.
std::vector<CloseStep> backend_close_steps(Backend* backend);

// The one Backend. A construction failure becomes a StartupError naming the cause, a
// non-numeric ONDULA_OSC_PORT by name and value.
std::unique_ptr<Backend> build_backend();

// The output's rate, form and (when given) destination, as read at start-up.
void apply_output_settings(Backend& backend, const OutputSettings& output);

// start_osc, then "[Backend] OSC listening on :{port}" when it returned; a failure (no free
// port, any other error) is ignored and the program runs without remote control.
void start_remote_control(Backend& backend);

// The desktop program. Needs a QApplication.
class GuiProgram : public QObject {
  Q_OBJECT

 public:
  struct Config {
    Platform platform = build_platform();
    MainUIEnv env = main_ui_env();
    MainUIHooks hooks = default_main_ui_hooks();
    std::optional<std::string> screenshot;  // save the window as this PNG, then close
    RemoteSettings remote;
    OutputSettings output;
    // Runs after the backend is built and before the window reads it (the command line's
    // tempo, masters and Link).
    std::function<void(Backend&)> prepare;
  };

  explicit GuiProgram(Config config);
  ~GuiProgram() override;

  // Backend, the output settings and the platform default for the output, remote control, root
  // window and title, MainUI, and the close sequence on the window's close request and on
  // SIGINT, SIGTERM and SIGHUP. Throws StartupError.
  void build();
  // Shows the window and runs the event loop; the close sequence runs again when it ends (the
  // process-exit hook). Returns the loop's exit code.
  int exec();
  void on_close();
  std::vector<CloseStep> close_steps();

  Backend& backend() { return *backend_; }
  QMainWindow* root() { return root_; }
  MainUI* ui() { return ui_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void take_screenshot();

  Config config_;
  std::unique_ptr<Backend> backend_;
  QPointer<QMainWindow> root_;
  std::unique_ptr<MainUI> ui_;
  InterruptNotifier* interrupt_ = nullptr;
  bool screenshot_failed_ = false;
};

// The program without a window (QCoreApplication): Backend, remote control and the output
// thread; the generator starts at once and publishes. SIGINT, SIGTERM and SIGHUP close it.
class HeadlessProgram : public QObject {
  Q_OBJECT

 public:
  struct Config {
    Platform platform = build_platform();
    OutputSettings output;
    // The effect to recall before the generator starts (--preset), replacing the layout; not in
    // the library or failing, it ends start-up.
    std::optional<std::string> preset;
    // The effect library's folders; none: this run's (default_effects_dirs).
    std::optional<EffectsDirs> effects_dirs;
    // Runs after the backend is built and the preset applied, before the generator starts (a
    // benchmark's output target).
    std::function<void(Backend&)> prepare;
    RemoteSettings remote;
  };

  explicit HeadlessProgram(Config config);
  ~HeadlessProgram() override;

  void build();
  int exec();
  void on_close();
  std::vector<CloseStep> close_steps();

  Backend& backend() { return *backend_; }

 private:
  Config config_;
  std::unique_ptr<Backend> backend_;
  // The run's one effect library, shared with the remote-control workers through Backend.
  std::shared_ptr<SharedEffectLibrary> effects_;
  InterruptNotifier* interrupt_ = nullptr;
};

// main(): the command line, process preparation, then the window or the headless run.
int run_program(int argc, char** argv, Platform platform = build_platform());

}  // namespace ondula
