// Looks travelling through the whole program, run as installed: a copy of the executable in a
// bin/ folder with share/ondula/effects beside it, so its effects live in
// $XDG_DATA_HOME/ondula/effects. A chase saved in the preset manager comes back on a headless
// run's output; a show controller (liblo's oscsend) recalls, saves, lists and deletes looks over
// OSC; and a damaged effects folder does not hold up start-up.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/backend.h"
#include "effects/dirs.h"
#include "support/child_process.h"
#include "support/effects_fixture.h"
#include "ui/preset_manager.h"
#include "ui/preset_save_dialog.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;

// The program laid out as a package installs it, in a temporary folder.
class Installed {
 public:
  Installed() {
    fs::create_directories(bin());
    fs::create_directories(shipped());
    std::error_code ec;
    fs::create_hard_link(ONDULA_EXE, exe(), ec);  // the same file system: no 100 MB copy
    if (ec) fs::copy_file(ONDULA_EXE, exe());
    fs::copy_file(default_effects_dirs().effects_dir / "Dimmer chase.json",
                  shipped() / "Dimmer chase.json");
  }

  fs::path bin() const { return home_.path() / "usr" / "bin"; }
  fs::path exe() const { return bin() / "ondula"; }
  fs::path shipped() const { return home_.path() / "usr" / "share" / "ondula" / "effects"; }
  fs::path data_home() const { return home_.path() / "data"; }
  fs::path effects() const { return data_home() / "ondula" / "effects"; }
  // What the program finds for itself, from the same rules.
  EffectsDirs dirs() const {
    return effects_dirs_for_run({.executable = exe(), .data_home = data_home()});
  }

  std::unique_ptr<test::Child> start(std::vector<std::string> args) const {
    return std::make_unique<test::Child>(
        test::ChildSpec{exe().string(),
                        std::move(args),
                        {{"HOME", home_.path().string()},
                         {"XDG_DATA_HOME", data_home().string()},
                         {"ONDULA_OSC_PORT", std::to_string(33000 + (::getpid() % 500) * 20)},
                         {"ONDULA_DEBUG", std::nullopt}}});
  }

 private:
  test::TempHome home_;
};

bool running_headless(test::Child& child) {
  return child.read_until(
      [](const std::string& out, const std::string&) {
        return out.find("[Headless]") != std::string::npos;
      },
      30s);
}

// The published values of the OSC targets `paths`, one row per tick, from the program's own
// record of every message it sends.
std::vector<std::vector<double>> ticks(const std::string& out,
                                       const std::vector<std::string>& paths) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string head = "[OSC OUT] " + paths[i] + " ";
      if (!line.starts_with(head)) continue;
      if (i == 0) rows.emplace_back();
      if (!rows.empty() && rows.back().size() == i)
        rows.back().push_back(std::stod(line.substr(head.size())));
    }
  }
  std::erase_if(rows, [&](const auto& row) { return row.size() != paths.size(); });
  return rows;
}

TEST(EffectsEndToEnd, AChaseSavedInTheWindowPlaysTheSameOnAHeadlessRun) {
  Installed installed;
  std::vector<std::string> paths;
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= 4; ++i) {
    paths.push_back(fmt::format("/devicephase/{}/INTENSITY/DIMMER", i));
    targets.push_back({{"type", "osc"}, {"path", paths.back()}});
  }

  // The window: a rig of four dimmers, the group's phase spread a whole cycle, saved.
  Backend window_backend;
  window_backend.set_attributes({{"DIMMER", targets}});
  window_backend.set_param_for_attr("DIMMER", "phase_spread", 1.0);
  window_backend.set_param_for_attr("DIMMER", "speed", 0.5);
  {
    PresetManagerUI pm(window_backend, nullptr, installed.dirs());
    pm.open();
    pm.set_save_dialog_runner([](SelectiveSaveDialog& d) {
      d.widgets().name_edit->setText("Chase");
      d.widgets().save_button->click();
    });
    QTest::mouseClick(pm.widgets().save_button, Qt::LeftButton);
  }  // quit
  ASSERT_TRUE(fs::exists(installed.effects() / "Chase.json"));

  auto child = installed.start({"--headless", "--preset", "Chase"});
  ASSERT_TRUE(child->read_until(
      [&](const std::string& out, const std::string&) { return ticks(out, paths).size() >= 30; },
      30s))
      << child->out() << child->err();
  child->send_signal(SIGINT);
  ASSERT_TRUE(child->wait(10s));
  EXPECT_NE(child->out().find("[PresetManager] Applied preset 'Chase' (merge=False) from " +
                              (installed.effects() / "Chase.json").string()),
            std::string::npos);

  // Every tick the headless run sent is the window's chase at some moment of its cycle (2 s):
  // the four dimmers a quarter cycle apart, never in unison.
  for (const auto& row : ticks(child->out(), paths)) {
    double best = 1.0;
    for (int k = 0; k < 4000 && best > 0.01; ++k) {
      const auto expected = window_backend.eval_group_values01_by_index("DIMMER", k * 0.0005);
      double worst = 0.0;
      for (std::size_t i = 0; i < row.size(); ++i)
        worst = std::max(worst, std::abs(expected[i] - row[i]));
      best = std::min(best, worst);
    }
    EXPECT_LT(best, 0.01) << fmt::format("{}", fmt::join(row, ", "));
    EXPECT_GT(*std::max_element(row.begin(), row.end()) - *std::min_element(row.begin(), row.end()),
              0.3);
  }
}

void oscsend(std::int64_t port, const std::string& rest) {
  const std::string cmd = fmt::format("{} 127.0.0.1 {} {}", ONDULA_OSCSEND, port, rest);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(EffectsEndToEnd, AShowControllerRecallsAndSavesLooksDespiteADamagedLibrary) {
  Installed installed;
  // A damaged library: nothing here may hold up start-up (a FIFO would block an open forever).
  const fs::path fx = installed.effects();
  fs::create_directories(fx / "dir.json");
  ASSERT_EQ(::mkfifo((fx / "fifo.json").c_str(), 0644), 0);
  fs::create_symlink(fx / "nowhere", fx / "dangling.json");
  testing_support::write_file(fx / "huge.json", "{}");
  fs::resize_file(fx / "huge.json", 64u << 20);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (fx / "sock.json").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string shipped_bytes = read_file(installed.shipped() / "Dimmer chase.json");

  auto child = installed.start({"--headless", "--preset", "Dimmer chase"});
  ASSERT_TRUE(running_headless(*child)) << child->out() << child->err();
  ::close(sock);
  for (const char* bad : {"dir.json", "fifo.json", "dangling.json", "huge.json", "sock.json"}) {
    EXPECT_NE(child->out().find("[PresetManager] Skip invalid preset: " + (fx / bad).string()),
              std::string::npos)
        << bad;
  }
  // The shipped look was read from the installed data folder and copied on its first apply.
  EXPECT_NE(child->out().find("[PresetManager] Copied legacy preset to '" +
                              (fx / "Dimmer chase.json").string() + "'"),
            std::string::npos)
      << child->out();
  EXPECT_EQ(read_file(fx / "Dimmer chase.json"), shipped_bytes);

  const auto listening = child->out().find("[Backend] OSC listening on :");
  ASSERT_NE(listening, std::string::npos);
  const std::int64_t port = std::stoll(child->out().substr(listening + 28));
  const auto says = [&](const std::string& line) {
    return child->read_until(
        [&](const std::string& out, const std::string&) {
          return out.find(line + "\n") != std::string::npos;
        },
        20s);
  };

  oscsend(port, "/ondula/effect/save s Mine");
  EXPECT_TRUE(says("[OSC IN] -> save_effect('Mine')"));
  EXPECT_TRUE(says("[PresetManager] Saved preset 'Mine' → " + (fx / "Mine.json").string()));
  oscsend(port, "/ondula/effect/list");
  EXPECT_TRUE(says("[PresetManager]  - Mine -> " + (fx / "Mine.json").string()));
  oscsend(port, "/ondula/effect/apply si Mine 1");
  EXPECT_TRUE(says("[OSC IN] -> apply_preset('Mine', merge=True)"));
  EXPECT_TRUE(says("[PresetManager] Applied preset 'Mine' (merge=True) from " +
                   (fx / "Mine.json").string()));
  oscsend(port, "/ondula/effect/save s ../x");
  EXPECT_TRUE(says(
      "[PresetManager] Refused remote save_effect of '../x': The name must not contain \"/\"."));
  oscsend(port, "/ondula/effect/delete s Mine");
  EXPECT_TRUE(says("[PresetManager] Deleted preset 'Mine' from " + (fx / "Mine.json").string()));

  child->send_signal(SIGINT);
  ASSERT_TRUE(child->wait(10s));
  EXPECT_EQ(child->exit_code(), 0) << child->err();
  EXPECT_FALSE(fs::exists(fx / "Mine.json"));
  EXPECT_FALSE(fs::exists(fx.parent_path() / "x.json"));
  // The installed looks are never written.
  EXPECT_EQ(read_file(installed.shipped() / "Dimmer chase.json"), shipped_bytes);
  std::size_t shipped_files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(installed.shipped()))
    ++shipped_files;
  EXPECT_EQ(shipped_files, 1u);
}

}  // namespace
}  // namespace ondula
