#include "app/app_shell.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/display.h"
#include "app/interrupt.h"
#include "app/remote_help.h"
#include "app/startup.h"
#include "base/console.h"
#include "base/env.h"
#include "base/quietly.h"
#include "core/backend.h"
#include "core/version.h"
#include "effects/autosave.h"
#include "effects/remote.h"
#include "effects/show_file.h"
#include "logging/log_setup.h"
#include "model/value.h"

namespace ondula {
namespace {

// Runs `fn` when it goes out of scope: the process-exit hook of a run.
class ExitHook {
 public:
  explicit ExitHook(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~ExitHook() { fn_(); }
  ExitHook(const ExitHook&) = delete;
  ExitHook& operator=(const ExitHook&) = delete;

 private:
  std::function<void()> fn_;
};

bool is_whole_number(const std::string& text) {
  try {
    Value(text).to_integer();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void run_close_sequence(const std::vector<CloseStep>& steps) {
  // Every step runs whatever happened in the earlier ones: a half-closed window must not keep
  // the output or the remote-control server alive.
  for (const CloseStep& step : steps)
    quietly(step.run);
}

std::vector<CloseStep> backend_close_steps(Backend* backend) {
  return {
      {"stop",
       [backend] {
         if (backend) backend->stop();
       }},
      {"stop_osc",
       [backend] {
         if (backend) backend->stop_osc();
       }},
  };
}

std::unique_ptr<Backend> build_backend() {
  try {
    return std::make_unique<Backend>();
  } catch (const std::exception& e) {
    if (auto port = get_env("ONDULA_OSC_PORT"); port && !is_whole_number(*port)) {
      throw StartupError(
          fmt::format("ONDULA_OSC_PORT must be a whole number (a UDP port), got "
                      "'{}' ({})",
                      *port, e.what()));
    }
    throw StartupError(fmt::format("the backend could not be built: {}", e.what()));
  }
}

void apply_output_settings(Backend& backend, const OutputSettings& output) {
  // Only what was given: the rest of the restored show's output stays.
  if (output.rate_hz) backend.set_osc_out_rate(*output.rate_hz);
  if (output.burst || output.bundle || output.bundle_bytes || output.quiet) {
    SendForm form = backend.output_form();
    form.burst = output.burst.value_or(form.burst);
    form.bundle = output.bundle.value_or(form.bundle);
    form.bundle_bytes = output.bundle_bytes.value_or(form.bundle_bytes);
    form.quiet = output.quiet.value_or(form.quiet);
    backend.set_output_form(form);
  }
  if (output.universe_blobs) backend.set_universe_blobs(*output.universe_blobs);
  if (output.allow_broadcast) backend.set_allow_broadcast(true);
  if (!output.destinations.empty()) {
    backend.set_out_destinations(output.destinations);
  } else if (output.target) {
    backend.set_osc_out_target(output.target->host, output.target->port);
  }
}

void start_remote_control(Backend& backend) {
  // The program runs without remote control, and the operator is told why.
  try {
    backend.start_osc();
    console_line(fmt::format("[Backend] OSC listening on :{}", backend.osc_port()));
  } catch (const std::exception& e) {
    std::string_view reason = e.what();
    if (reason.starts_with("[Backend] ")) reason.remove_prefix(10);  // the line has its own tag
    console_line(fmt::format("[Backend] WARN: remote control is off: {}", reason));
  }
}

bool restore_show(Backend& backend, const ShowSettings& show) {
  if (!show.file) return false;
  if (show.fresh) {
    console_line(fmt::format("[Show] Starting fresh (--fresh); {} is replaced at the first change.",
                             show.file->string()));
    return false;
  }
  const std::int64_t env_port = backend.osc_port();
  const RestoreOutcome outcome = restore_show_file(backend, *show.file);
  if (get_env("ONDULA_OSC_PORT")) backend.write_osc_port(env_port);
  return outcome == RestoreOutcome::missing && show.first_look;
}

namespace {

void load_first_look(EffectLibrary& library) {
  if (const auto error = recall_preset(library, kFirstLook, false)) {
    console_line(
        fmt::format("[Show] WARN: first start, but the look could not be loaded: {}", *error));
    return;
  }
  console_line(
      fmt::format("[Show] First start: \"{}\" loaded, so the output plays at once.", kFirstLook));
}

}  // namespace

std::unique_ptr<ShowAutosaver> start_autosave(Backend& backend, const ShowSettings& show) {
  if (!show.file) return nullptr;
  return std::make_unique<ShowAutosaver>(backend, ShowAutosaver::Options{.path = *show.file});
}

CloseStep stop_web_step(WebService& web) {
  return {"stop_web", [&web] { web.stop(); }};
}

CloseStep save_show_step(const std::unique_ptr<ShowAutosaver>& saver) {
  return {"save_show", [&saver] {
            using namespace std::chrono_literals;
            // A disk that does not answer in 2 s must not keep the program from ending; the
            // saver has said why a save failed.
            if (saver && !saver->flush(2s))
              console_line("[WARN] show.json: the last changes could not be saved in 2 s");
          }};
}

// --- With a window ------------------------------------------------------------------------------

GuiProgram::GuiProgram(Config config) : config_(std::move(config)) {}

GuiProgram::~GuiProgram() {
  delete interrupt_;
  ui_.reset();
  delete root_.data();
}

void GuiProgram::build() {
  interrupt_ = new InterruptNotifier([this] { on_close(); });
  backend_ = build_backend();
  const bool first_start = restore_show(*backend_, config_.show);
  if (first_start) {
    EffectLibrary library(*backend_, default_effects_dirs());
    load_first_look(library);
  }
  apply_output_settings(*backend_, config_.output);
  if (config_.platform == Platform::macos) {
    // Switching output off cannot fail for a flag; should it, the window still opens.
    quietly([&] { backend_->set_osc_out_enabled(false); });
  }
  apply_remote_settings(*backend_, config_.remote);
  start_remote_control(*backend_);
  web_ = start_web_service(*backend_, config_.remote, default_effects_dirs());
  if (!config_.hooks.phone_page) {
    config_.hooks.phone_page = [page = web_.phone_page] { return page; };
  }
  if (config_.prepare) config_.prepare(*backend_);

  root_ = new QMainWindow;
  console_line("Starting Ondula " + version_label());
  root_->setWindowTitle(QString::fromStdString(window_title()));
  ui_ = std::make_unique<MainUI>(root_, *backend_, config_.env, config_.hooks);
  autosaver_ = start_autosave(*backend_, config_.show);
  // As headless: what start-up set before the saver listened is saved all the same.
  if ((first_start || config_.show.save_at_start) && autosaver_)
    backend_->changes().publish(std::string(kRigAddress), Value());

  // The close sequence: the window's close request, SIGINT (above), and the end of exec().
  root_->installEventFilter(this);
  connect(root_, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
}

int GuiProgram::exec() {
  ExitHook exit_hook([this] { on_close(); });
  root_->show();
  if (config_.screenshot) QTimer::singleShot(800, this, [this] { take_screenshot(); });
  const int code = QCoreApplication::exec();
  // A screenshot that was asked for and not written is a failed run, for scripts that wait on it.
  return screenshot_failed_ ? 1 : code;
}

bool GuiProgram::eventFilter(QObject* watched, QEvent* event) {
  // The type first: reading root_ while the window is being destroyed would downcast a QWidget.
  if (event->type() == QEvent::Close && watched == root_) on_close();
  return false;
}

void GuiProgram::on_close() {
  run_close_sequence(close_steps());
}

std::vector<CloseStep> GuiProgram::close_steps() {
  std::vector<CloseStep> steps{
      {"on_stop",
       [this] {
         if (ui_) ui_->on_stop();
       }},
      {"shutdown_ui",
       [this] {
         if (ui_) ui_->shutdown_ui();
       }},
  };
  steps.push_back(stop_web_step(web_));
  std::ranges::move(backend_close_steps(backend_.get()), std::back_inserter(steps));
  if (autosaver_) steps.push_back(save_show_step(autosaver_));
  steps.push_back({"destroy_root", [this] {
                     // Destroying the root window ends the event loop. Inside a modal box's own
                     // loop (Ctrl+C while a dialog is open) the deferred delete would run in that
                     // loop and free the box under its exec(): every loop is ended instead, and
                     // the window goes with the program.
                     if (root_) root_->hide();
                     if (root_ && QThread::currentThread()->loopLevel() <= 1) {
                       root_->deleteLater();
                     } else {
                       QCoreApplication::quit();
                     }
                   }});
  return steps;
}

void GuiProgram::take_screenshot() {
  if (root_) {
    const QString path = QString::fromStdString(*config_.screenshot);
    if (root_->grab().save(path, "PNG")) {
      console_line("[UI] Screenshot saved to " + *config_.screenshot);
    } else {
      console_line("[UI] Screenshot failed: cannot write " + *config_.screenshot);
      screenshot_failed_ = true;
    }
  }
  on_close();
}

// --- Headless -----------------------------------------------------------------------------------

HeadlessProgram::HeadlessProgram(Config config) : config_(std::move(config)) {}

HeadlessProgram::~HeadlessProgram() {
  delete interrupt_;
}

void HeadlessProgram::build() {
  // First: a SIGINT during start-up then waits in the pipe and closes at the first loop step.
  interrupt_ = new InterruptNotifier([this] { on_close(); });
  backend_ = build_backend();
  const bool first_start = restore_show(*backend_, config_.show);
  apply_output_settings(*backend_, config_.output);
  // One effect library for the run: --preset and the remote routes /ondula/effect/... share it.
  effects_ = std::make_shared<SharedEffectLibrary>(
      *backend_, config_.effects_dirs.value_or(default_effects_dirs()));
  backend_->set_effect_command_handler(effects_->handler());
  // No window here to switch the output on later, so the output keeps its default (on) on every
  // platform.
  apply_remote_settings(*backend_, config_.remote);
  start_remote_control(*backend_);
  web_ = start_web_service(*backend_, config_.remote,
                           config_.effects_dirs.value_or(default_effects_dirs()));
  console_line("Starting Ondula " + version_label());
  if (first_start) effects_->with_library([](EffectLibrary& library) { load_first_look(library); });
  if (config_.preset) {
    const auto error = effects_->with_library([&](EffectLibrary& library) {
      return recall_preset(library, *config_.preset, false, config_.preset_fade);
    });
    if (error) throw ConfigError(*error);
  }
  if (config_.prepare) config_.prepare(*backend_);
  autosaver_ = start_autosave(*backend_, config_.show);
  // The first look and the command line's settings were applied before the saver listened: told
  // again, so a start that changes nothing more is still saved, and the next start restores it.
  if ((first_start || config_.show.save_at_start) && autosaver_)
    backend_->changes().publish(std::string(kRigAddress), Value());

  backend_->set_visualizer_paused(false);
  backend_->start();
  backend_->start_output();
  console_line("[Headless] Generator running without a window; Ctrl+C stops.");
}

int HeadlessProgram::exec() {
  ExitHook exit_hook([this] { on_close(); });
  return QCoreApplication::exec();
}

void HeadlessProgram::on_close() {
  // Once: the signal's close ends the loop, and the exit hook would say every step again.
  if (closed_) return;
  closed_ = true;
  run_close_sequence(close_steps());
}

std::vector<CloseStep> HeadlessProgram::close_steps() {
  std::vector<CloseStep> steps{{"stop_output", [this] {
                                  if (backend_) backend_->stop_output();
                                }}};
  steps.push_back(stop_web_step(web_));
  std::ranges::move(backend_close_steps(backend_.get()), std::back_inserter(steps));
  if (autosaver_) steps.push_back(save_show_step(autosaver_));
  // After stop_osc, so no worker asks for another save; a look still being written gets
  // EffectSaver::kCloseWait, then is given up on with its old file whole.
  steps.push_back({"finish_saves", [this] {
                     if (effects_) {
                       effects_->with_library([](EffectLibrary& library) {
                         library.saver().finish(EffectSaver::kCloseWait);
                       });
                     }
                   }});
  steps.push_back({"quit", [] { QCoreApplication::quit(); }});
  return steps;
}

// --- main() -------------------------------------------------------------------------------------

int run_program(int argc, char** argv, Platform platform) {
  const ParsedArguments parsed = parse_arguments(argc, argv);
  if (!parsed.errors.empty()) {
    for (const std::string& error : parsed.errors)
      std::fprintf(stderr, "ondula: %s\n", error.c_str());
    std::fprintf(stderr, "Try 'ondula --help'.\n");
    return 2;
  }
  const Options& options = parsed.options;
  if (options.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (options.help_remote) {
    std::fputs(remote_help_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("Ondula %s\n", version_label().c_str());
    return 0;
  }

  // Settings with values that cannot work end the run before anything starts, in one line.
  RemoteSettings remote;
  OutputSettings output;
  std::int64_t log_max_mb = LogCap::kDefaultMaxMb;
  std::optional<double> preset_fade;
  try {
    remote = read_remote_settings(options);
    output = read_output_settings(options);
    read_rig_specs(options);
    read_feedback_targets(options);
    preset_fade = read_preset_fade(options);
    log_max_mb = log_max_mb_from_env();
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "ondula: %s\n", e.what());
    return 2;
  }

  prepare_process(options, platform, log_max_mb);
  bool headless = options.headless;
  if (!headless) {
    if (const auto reason = no_display_reason(platform)) {
      console_line(fmt::format("[UI] {}; running headless.", *reason));
      headless = true;
    }
  }
  if (options.screenshot && headless) {
    std::fprintf(stderr, "ondula: --screenshot needs a window, and this run has none\n");
    return 2;
  }
  if (options.preset && !headless) {
    std::fprintf(stderr, "ondula: --preset applies to headless runs; add --headless\n");
    return 2;
  }
  const ShowSettings show{.file = default_show_file(),
                          .fresh = options.fresh,
                          .first_look = !options.fresh && !options.preset && options.rigs.empty(),
                          .save_at_start = start_sets_show(options, output)};
  try {
    if (headless) {
      QCoreApplication app(argc, argv);
      HeadlessProgram program(
          {.platform = platform,
           .output = output,
           .preset = options.preset,
           .preset_fade = preset_fade,
           // A tempo or master typed on the command line wins over the effect's.
           .prepare = [&options](Backend& b) { apply_start_values(b, options); },
           .remote = remote,
           .show = show});
      program.build();
      return program.exec();
    }
    QApplication app(argc, argv);
    // Desktops match the window to the installed ondula.desktop (its name and icon) by this.
    QGuiApplication::setDesktopFileName("ondula");
    GuiProgram program({.platform = platform,
                        .screenshot = options.screenshot,
                        .remote = remote,
                        .output = output,
                        .prepare = [&options](Backend& b) { apply_start_values(b, options); },
                        .show = show});
    program.build();
    return program.exec();
  } catch (const ConfigError& e) {
    get_logger("ondula")->error("Start-up failed: {}", e.what());
    return 2;
  } catch (const StartupError& e) {
    get_logger("ondula")->error("Start-up failed: {}", e.what());
    return 1;
  }
}

}  // namespace ondula
