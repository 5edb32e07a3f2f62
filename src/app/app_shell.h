#pragma once

// The program: start-up, the event loop and the one close sequence, with a window or headless.

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/remote_settings.h"
#include "app/startup.h"
#include "app/web_service.h"
#include "base/platform.h"
#include "effects/dirs.h"
#include "ui/hosted.h"
#include "ui/main_ui.h"

namespace ondula {

class Backend;
class InterruptNotifier;
class ShowAutosaver;
class SharedEffectLibrary;

// A failure that ends start-up; its message says what to fix.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A start-up failure of a setting that cannot be used (an unknown look for --preset): exit code
// 2, which the service unit does not restart on, since starting again would fail again.
class ConfigError : public StartupError {
 public:
  using StartupError::StartupError;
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

// Where a run keeps its show, and whether it brings the saved one back.
struct ShowSettings {
  // The autosaved show; none: no show is restored or saved (tests, benchmarks).
  std::optional<std::filesystem::path> file;
  bool fresh = false;  // --fresh: saved from the first change on, never restored
  // Nothing on the command line says what to play (no --fresh, --preset or --rig): the very first
  // start, with no saved show, loads kFirstLook, so Start and the headless run put it on the wire.
  bool first_look = false;
  // The command line or the environment sets part of the show (start_sets_show): saved at once,
  // like a change, so a run that changes nothing else still leaves it for the next plain start.
  bool save_at_start = false;
};
inline constexpr const char* kFirstLook = "Dimmer chase";

// The saved show brought back into a new Backend, unless the run is fresh; ONDULA_OSC_PORT,
// which Backend read when it was made, still wins over the restored port. The command line and
// the rest of the environment are applied after this, so each setting they give wins alone.
// True on the very first start (no saved show) of a run with `first_look`: then kFirstLook is to
// be loaded.
bool restore_show(Backend& backend, const ShowSettings& show);

// The saver of a run that keeps its show, or nullptr. Made once start-up has set everything.
std::unique_ptr<ShowAutosaver> start_autosave(Backend& backend, const ShowSettings& show);

// Stops the web server: no client writes while the rest closes.
CloseStep stop_web_step(WebService& web);
// The close sequence's last save: what changed since the last one, waiting at most 2 s for it.
CloseStep save_show_step(const std::unique_ptr<ShowAutosaver>& saver);

// The desktop program. Needs a QApplication.
class GuiProgram : public QObject {
  Q_OBJECT

 public:
  struct Config {
    Platform platform = build_platform();
    MainUIEnv env = main_ui_env();
    MainUIHooks hooks = default_main_ui_hooks();
    std::optional<std::string> screenshot;  // save the window as this PNG, then close
    // The program passes what its command line says; a program made in code (a test, a
    // benchmark) serves no web page and announces nothing unless it asks.
    RemoteSettings remote = RemoteSettings{.http_port = std::nullopt, .mdns = false};
    OutputSettings output;
    // Runs after the backend is built and before the window reads it (the command line's
    // tempo, masters and Link).
    std::function<void(Backend&)> prepare;
    ShowSettings show;
  };

  explicit GuiProgram(Config config);
  ~GuiProgram() override;

  // Backend, the saved show, the output settings and the platform default for the output, remote
  // control, root window and title, MainUI, the autosave, and the close sequence on the window's
  // close request and on SIGINT, SIGTERM and SIGHUP. Throws StartupError.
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
  // After backend_, so it goes first: it is subscribed to the backend's changes.
  std::unique_ptr<ShowAutosaver> autosaver_;
  WebService web_;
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
    // Its fade (--fade); none: the restored show's fade time.
    std::optional<double> preset_fade;
    // The effect library's folders; none: this run's (default_effects_dirs).
    std::optional<EffectsDirs> effects_dirs;
    // Runs after the backend is built and the preset applied, before the generator starts (a
    // benchmark's output target).
    std::function<void(Backend&)> prepare;
    // The program passes what its command line says; a program made in code (a test, a
    // benchmark) serves no web page and announces nothing unless it asks.
    RemoteSettings remote = RemoteSettings{.http_port = std::nullopt, .mdns = false};
    ShowSettings show;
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
  std::unique_ptr<ShowAutosaver> autosaver_;  // after backend_, so it goes first
  WebService web_;                            // after backend_, so it goes first
  // The run's one effect library, shared with the remote-control workers through Backend.
  std::shared_ptr<SharedEffectLibrary> effects_;
  InterruptNotifier* interrupt_ = nullptr;
  bool closed_ = false;  // the close sequence ran; read and set on the main thread alone
};

// main(): the command line, process preparation, then the window or the headless run.
int run_program(int argc, char** argv, Platform platform = build_platform());

}  // namespace ondula
