// How fast the main window follows a recall made from outside: from an /ondula/effect/apply
// datagram leaving a show controller's socket to the window's target list holding the recalled
// look's targets and the Generator showing its group's amplitude. Offscreen, 64 targets, two
// looks recalled in turn with the group's header selected. Prints window_follow_ms_p99 (goal: at
// most 100 ms).
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/console.h"
#include "core/backend.h"
#include "effects/dirs.h"
#include "headline.h"
#include "program_probe.h"
#include "ui/controls.h"
#include "ui/main_ui.h"
#include "ui/panels/attributes_panel.h"
#include "ui/preset_manager.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr int kTargets = 64;
constexpr int kRecalls = 100;

// The recall's lines go nowhere: the figure is the window's, not the terminal's.
class NoLines : public ConsoleSink {
 public:
  void write_lines(std::string_view, LineKind) override {}
};

struct Look {
  std::string name;
  std::string prefix;  // of its targets' paths
  double amp;
};

std::string look_json(const Look& look) {
  std::string targets;
  for (int i = 1; i <= kTargets; ++i) {
    if (i > 1) targets += ",";
    targets += fmt::format(R"({{"type": "osc", "path": "{}/{}"}})", look.prefix, i);
  }
  return fmt::format(
      R"({{"attributes": {{"DIMMER": [{}]}}, "group_params": {{"DIMMER": {{"amp": {}}}}}}})",
      targets, look.amp);
}

// One OSC message with one string argument (the encoder writes numbers only).
std::vector<char> string_message(const std::string& address, const std::string& text) {
  std::vector<char> out;
  const auto padded = [&](const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.resize(out.size() + 4 - s.size() % 4, '\0');
  };
  padded(address);
  padded(",s");
  padded(text);
  return out;
}

int run() {
  static NoLines no_lines;
  install_console_sink(&no_lines);

  std::string pattern = (fs::temp_directory_path() / "ondula-follow-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path tmp = pattern;
  const EffectsDirs dirs = effects_dirs_for(tmp / "app");
  fs::create_directories(dirs.effects_dir);
  const Look looks[] = {{"Look A", "/a", 80.0}, {"Look B", "/b", 90.0}};
  for (const Look& look : looks)
    std::ofstream(dirs.effects_dir / (look.name + ".json")) << look_json(look);

  int status = 0;
  std::vector<double> ms;
  {
    Backend backend;
    backend.set_osc_out_enabled(false);
    const int port = bench::free_udp_port();
    backend.write_osc_port(port);
    backend.start_osc();
    auto* root = new QMainWindow;
    MainUIHooks hooks = default_main_ui_hooks();
    hooks.make_visualizer = nullptr;
    hooks.make_preset_manager = [&](Backend& b) -> std::unique_ptr<PresetManagerFront> {
      return std::make_unique<PresetManagerUI>(b, nullptr, dirs);
    };
    auto ui = std::make_unique<MainUI>(root, backend, MainUIEnv{}, hooks);
    root->show();
    AttributesPanel* panel = ui->widgets().attributes_panel;
    const QAbstractItemModel* lines = panel->widgets().target_list->model();
    FloatSlider* amp = ui->widgets().amp_slider;

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Sends the recall and returns the milliseconds until the window shows it (the Generator
    // too, once the group is selected); -1 after 5 s.
    bool selected = false;
    const auto recall = [&](const Look& look) {
      const std::vector<char> datagram = string_message("/ondula/effect/apply", look.name);
      const QString first = QString::fromStdString(look.prefix + "/1");
      const auto sent = SteadyClock::now();
      ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
      while (!(lines->rowCount() == kTargets + 1 &&
               lines->index(1, 0).data().toString().endsWith(first) &&
               (!selected || amp->value_f() == look.amp))) {
        if (SteadyClock::now() - sent > std::chrono::seconds(5)) return -1.0;
        // The window's own timers wake this at least every 30 ms; the queued call at once.
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      }
      return std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count();
    };
    // The first recall makes the preset manager; then the group's header is selected.
    if (recall(looks[1]) < 0.0) {
      std::fprintf(stderr, "the window did not follow the first recall\n");
      status = 1;
    }
    panel->select_group_in_list("DIMMER");
    selected = true;
    for (int i = 0; i < kRecalls && status == 0; ++i) {
      const double took = recall(looks[i % 2]);
      if (took < 0.0) {
        std::fprintf(stderr, "the window did not follow recall %d\n", i);
        status = 1;
      }
      ms.push_back(took);
    }
    ::close(fd);
    ui->shutdown_ui();
    ui.reset();
    delete root;
    backend.shutdown();
  }
  install_console_sink(nullptr);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (status != 0) return status;

  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
  };
  std::printf("window follows: %zu recalls of %d targets; median %.3f ms, max %.3f ms\n", ms.size(),
              kTargets, at(0.5), ms.back());
  bench::headline("window_follow_ms_p99", at(0.99), 3);
  return 0;
}

}  // namespace
}  // namespace ondula

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  return ondula::run();
}
