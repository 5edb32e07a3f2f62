// The program itself, run as a child process: the command line, the headless run and its close
// on SIGINT, the fallback without a display, start-up errors, and the renderer child's fault dumps.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/child_process.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Program : public ::testing::Test {
 protected:
  std::unique_ptr<test::Child> start(
      std::vector<std::string> args,
      std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    env.insert(env.begin(), {{"HOME", home.path().string()},
                             {"ONDULA_OSC_PORT", std::to_string(31000 + (::getpid() % 500) * 20)},
                             {"ONDULA_DEBUG", std::nullopt}});
    return std::make_unique<test::Child>(test::ChildSpec{ONDULA_EXE, std::move(args), env});
  }

  std::string log_text() const { return home.log_text(); }

  // Waits until a headless run has started its generator.
  static bool running_headless(test::Child& child) {
    return child.read_until(
        [](const std::string& out, const std::string&) {
          return out.find("[Headless]") != std::string::npos;
        },
        20s);
  }

  static std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
      ++n;
    return n;
  }

  test::TempHome home;
};

// Whether the process has a handler for `sig` (its caught-signals mask in /proc).
bool catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

TEST_F(Program, TheRendererChildDumpsItsStackOnAFaultWhenItsParentAskedForIt) {
  // ASan's own SEGV handler is off, as it is outside the sanitizer build.
  auto child = start({"--renderer"},
                     {{"ONDULA_FAULT_DUMPS", "1"},
                      {"SDL_VIDEODRIVER", "dummy"},
                      {"ASAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0"}});
  // The dumps are installed once the process catches its per-thread dump signal.
  ASSERT_TRUE(child->read_until(
      [&](const std::string&, const std::string&) {
        return catches(child->pid(), SIGRTMIN + 5) && catches(child->pid(), SIGSEGV);
      },
      20s))
      << child->err();
  child->send_signal(SIGSEGV);
  ASSERT_TRUE(child->wait(20s));
  EXPECT_EQ(child->term_signal(), SIGSEGV);
  EXPECT_NE(child->err().find("Fatal signal 11 (SIGSEGV)"), std::string::npos) << child->err();
}

// Whether `pid` has ended (gone, or a zombie nobody has reaped yet).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(Program, TheRendererEndsWhenItsParentDiesWithoutClosingIt) {
  // A shell stands in for the program: it starts the renderer, says its pid, and is killed.
  auto shell = std::make_unique<test::Child>(
      test::ChildSpec{"/bin/sh",
                      {"-c", std::string("'") + ONDULA_EXE + "' --renderer & echo $!; wait"},
                      {{"HOME", home.path().string()},
                       {"SDL_VIDEODRIVER", "dummy"},
                       {"ASAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_TRUE(shell->read_until(
      [](const std::string& out, const std::string&) { return out.find('\n') != out.npos; }, 20s));
  const pid_t renderer = std::stoi(shell->out());
  std::this_thread::sleep_for(1s);  // it has read its parent's pid by now
  ASSERT_FALSE(ended(renderer));
  shell->send_signal(SIGKILL);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!ended(renderer) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  const bool gone = ended(renderer);
  if (!gone) ::kill(renderer, SIGKILL);
  EXPECT_TRUE(gone);
}

TEST_F(Program, HelpAndVersionPrintAndQuitWithoutALogFile) {
  auto help = start({"--help"});
  ASSERT_TRUE(help->wait(10s));
  EXPECT_EQ(help->exit_code(), 0);
  EXPECT_NE(help->out().find("Usage: ondula"), std::string::npos);
  EXPECT_NE(help->out().find("--headless"), std::string::npos);
  auto version = start({"--version"});
  ASSERT_TRUE(version->wait(10s));
  EXPECT_EQ(version->exit_code(), 0);
  EXPECT_EQ(version->out(), "Ondula v0.1.90 \u00b7 linux\n");
  auto bad = start({"--screenshot"});
  ASSERT_TRUE(bad->wait(10s));
  EXPECT_EQ(bad->exit_code(), 2);
  EXPECT_NE(bad->err().find("--screenshot needs a value PATH"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.path() / ".ondula"));
}

TEST_F(Program, HeadlessRunsUntilSigintThenClosesOnce) {
  auto child = start({"--headless"});
  ASSERT_TRUE(running_headless(*child)) << child->out() << child->err();
  child->send_signal(SIGINT);
  ASSERT_TRUE(child->wait(10s));
  EXPECT_EQ(child->exit_code(), 0) << child->err();
  const std::string& out = child->out();
  EXPECT_EQ(count(out, "[Backend] LFO started (programmer only).\n"), 1u);
  // SIGINT ran the close sequence; the exit hook found it done and said nothing again.
  EXPECT_EQ(count(out, "[Backend] LFO stopped.\n"), 1u);
  EXPECT_EQ(count(out, "[Backend] OSC stopped.\n"), 1u);
  EXPECT_EQ(count(out, "Starting Ondula v0.1.90"), 1u);
  EXPECT_LT(out.find("[Backend] OSC listening on :"), out.find("Starting Ondula"));
  const std::string log = log_text();
  EXPECT_NE(log.find("] ondula: Ondula starting; debug=False\n"), std::string::npos);
  EXPECT_NE(log.find("[Backend] LFO stopped.\n"), std::string::npos);
}

// The very first start has no saved show and is asked for nothing: it plays a look at once. The
// next start brings back the saved show instead, and --fresh starts empty.
TEST_F(Program, TheFirstStartPlaysALookAndTheNextRestoresTheShow) {
  const std::string first_look = "[Show] First start: \"Dimmer chase\" loaded";
  for (const bool again : {false, true}) {
    auto child = start({"--headless", "--quiet-out"});
    ASSERT_TRUE(running_headless(*child)) << child->out() << child->err();
    child->send_signal(SIGTERM);
    ASSERT_TRUE(child->wait(10s));
    EXPECT_EQ(child->exit_code(), 0) << child->err();
    EXPECT_EQ(child->out().find(first_look) != std::string::npos, !again) << child->out();
    EXPECT_EQ(child->out().find("has no targets"), std::string::npos) << child->out();
  }
  auto fresh = start({"--headless", "--quiet-out", "--fresh"});
  ASSERT_TRUE(running_headless(*fresh)) << fresh->out() << fresh->err();
  fresh->send_signal(SIGTERM);
  ASSERT_TRUE(fresh->wait(10s));
  EXPECT_EQ(fresh->out().find(first_look), std::string::npos) << fresh->out();
}

TEST_F(Program, SigtermAndSighupCloseAsSigintDoes) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    auto child = start({"--headless"});
    ASSERT_TRUE(running_headless(*child)) << child->out() << child->err();
    child->send_signal(sig);
    ASSERT_TRUE(child->wait(10s));
    EXPECT_EQ(child->exit_code(), 0) << child->err();
    const std::string& out = child->out();
    EXPECT_EQ(count(out, "[Backend] LFO stopped.\n"), 1u);
    EXPECT_EQ(count(out, "[OSC IN] Stopped.\n"), 1u);
    EXPECT_EQ(count(out, "[Backend] OSC stopped.\n"), 1u);
  }
}

TEST_F(Program, SettingsThatCannotWorkEndStartUpInOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string line;
  } cases[] = {
      {{"--headless", "--rate", "0"},
       {},
       "ondula: --rate must be a number from 1 to 200 (ticks per second), got '0'\n"},
      {{"--headless", "--rate", "abc"},
       {},
       "ondula: --rate must be a number from 1 to 200 (ticks per second), got 'abc'\n"},
      {{"--headless", "--out", "nohost:99999"},
       {},
       "ondula: --out: 'nohost:99999': port 99999 is not 1 to 65535\n"},
      {{"--headless"},
       {{"ONDULA_LOG_MAX_MB", "-1"}},
       "ondula: ONDULA_LOG_MAX_MB must be a whole number of megabytes from 0 to 1048576, got "
       "'-1'\n"},
      {{"--headless"},
       {{"ONDULA_OUT", "no-such-host.invalid:7000"}},
       "ondula: ONDULA_OUT: 'no-such-host.invalid:7000': host 'no-such-host.invalid' has no IPv4 "
       "address\n"},
  };
  for (const Case& c : cases) {
    auto child = start(c.args, c.env);
    ASSERT_TRUE(child->wait(20s));
    EXPECT_EQ(child->exit_code(), 2) << c.line;
    EXPECT_EQ(child->err(), c.line);
    EXPECT_EQ(child->out(), "");
  }
  EXPECT_FALSE(fs::exists(home.path() / ".ondula"));  // nothing started, not even the log
}

TEST_F(Program, AQuietRunSendsWhereItIsToldAndSaysWhatItSentEveryTenSeconds) {
  testing::UdpSink receiver;
  const std::string target = "127.0.0.1:" + std::to_string(receiver.port());
  auto child = start({"--headless", "--preset", "Dimmer chase", "--rate", "50", "--quiet-out"},
                     {{"ONDULA_OUT", target}});
  ASSERT_TRUE(child->read_until(
      [](const std::string& out, const std::string&) {
        return out.find(" ticks skipped)\n") != std::string::npos;
      },
      30s))
      << child->out() << child->err();
  child->send_signal(SIGTERM);
  ASSERT_TRUE(child->wait(10s));
  EXPECT_EQ(child->exit_code(), 0) << child->err();
  const std::string& out = child->out();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      out, m,
      std::regex(R"(\n\[OSC OUT\] (\d+) messages to 127\.0\.0\.1:(\d+) in (10\.\d) s \(([\d.]+) )"
                 R"(ticks/s, (\d+) ticks skipped\)\n)")))
      << out;
  EXPECT_EQ(m[2].str(), std::to_string(receiver.port()));
  EXPECT_NEAR(std::stod(m[4].str()), 50.0, 2.0);
  EXPECT_GT(std::stoull(m[1].str()), 0u);
  // No line per message, on the console or in the file; the summary is in both.
  EXPECT_EQ(out.find("[OSC OUT] /"), std::string::npos);
  const std::string log = log_text();
  EXPECT_NE(log.find(m[0].str().substr(1)), std::string::npos);
  EXPECT_EQ(log.find("[OSC OUT] /"), std::string::npos);
  EXPECT_NE(out.find("[Backend] OSC OUT target set to " + target + "\n"), std::string::npos);
  EXPECT_FALSE(receiver.drain(100).empty());
}

TEST_F(Program, WithoutADisplayItSaysSoOnceAndRunsHeadless) {
  auto child = start({}, {{"QT_QPA_PLATFORM", std::nullopt},
                          {"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt}});
  ASSERT_TRUE(running_headless(*child)) << child->out() << child->err();
  EXPECT_EQ(count(child->out(), "[UI] No display available"), 1u);
  child->send_signal(SIGINT);
  ASSERT_TRUE(child->wait(10s));
  EXPECT_EQ(child->exit_code(), 0);

  // A screenshot needs the window: the run ends at once rather than publishing headless.
  const fs::path png = home.path() / "shot.png";
  auto shot = start({"--screenshot", png.string()}, {{"QT_QPA_PLATFORM", std::nullopt},
                                                     {"DISPLAY", std::nullopt},
                                                     {"WAYLAND_DISPLAY", std::nullopt}});
  ASSERT_TRUE(shot->wait(10s));
  EXPECT_EQ(shot->exit_code(), 2);
  EXPECT_NE(shot->err().find("--screenshot needs a window"), std::string::npos) << shot->err();
  EXPECT_EQ(shot->out().find("[Backend] LFO started"), std::string::npos);
  EXPECT_FALSE(fs::exists(png));
}

TEST_F(Program, BadRemoteSettingsAndAScreenshotThatCannotBeWrittenFailTheRun) {
  auto bad = start({"--headless"}, {{"ONDULA_OSC_ALLOW", "10.0.0.0/33"}});
  ASSERT_TRUE(bad->wait(10s));
  EXPECT_EQ(bad->exit_code(), 2);
  EXPECT_NE(bad->err().find("ondula: ONDULA_OSC_ALLOW: '10.0.0.0/33' is no IPv4 address"),
            std::string::npos)
      << bad->err();
  EXPECT_EQ(bad->out().find("[Backend] LFO started"), std::string::npos);

  const std::string nowhere = (home.path() / "no-such-folder" / "shot.png").string();
  auto shot = start({"--screenshot", nowhere}, {{"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(shot->wait(20s));
  EXPECT_EQ(shot->exit_code(), 1);
  EXPECT_NE(shot->out().find("[UI] Screenshot failed: cannot write " + nowhere), std::string::npos)
      << shot->out();
}

TEST_F(Program, ADisplayThatDoesNotAnswerIsSaidOnceAndTheRunGoesHeadless) {
  auto child = start(
      {},
      {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", ":4711"}, {"WAYLAND_DISPLAY", std::nullopt}});
  ASSERT_TRUE(running_headless(*child)) << child->out() << child->err();
  EXPECT_EQ(count(child->out(), "[UI] Cannot open the display :4711; running headless.\n"), 1u);
  child->send_signal(SIGINT);
  ASSERT_TRUE(child->wait(10s));
  EXPECT_EQ(child->exit_code(), 0);
}

// Every port that cannot be one, and an allowlist set but empty, end start-up in one line with
// exit code 2 rather than running with remote control off, or open to everyone.
TEST_F(Program, RemoteSettingsThatCannotWorkEndStartUpWithOneLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"ONDULA_OSC_PORT", "abc"}, {"ONDULA_OSC_PORT", "-1"}, {"ONDULA_OSC_PORT", "99999"},
      {"ONDULA_OSC_PORT", "1e3"}, {"ONDULA_OSC_ALLOW", ""},
  };
  for (const auto& [name, value] : cases) {
    auto child = start({"--headless"}, {{name, value}});
    ASSERT_TRUE(child->wait(20s));
    EXPECT_EQ(child->exit_code(), 2) << name << "=" << value;
    EXPECT_EQ(count(child->err(), "\n"), 1u) << child->err();
    EXPECT_TRUE(child->err().starts_with(std::string("ondula: ") + name)) << child->err();
    EXPECT_EQ(child->out().find("Starting Ondula"), std::string::npos);
  }
}

TEST_F(Program, HeadlessPresetAppliesTheLookBeforeTheGeneratorStarts) {
  // The repository's shipped look: a run from the build tree reads the repository's effects/.
  auto child = start({"--headless", "--preset", "Dimmer chase"});
  ASSERT_TRUE(child->read_until(
      [](const std::string& out, const std::string&) {
        return out.find("/devicephase/4/INTENSITY/DIMMER") != std::string::npos;
      },
      20s))
      << child->out() << child->err();
  child->send_signal(SIGINT);
  ASSERT_TRUE(child->wait(10s));
  EXPECT_EQ(child->exit_code(), 0) << child->err();
  const std::string& out = child->out();
  const auto applied =
      out.find("[PresetManager] Applied preset 'Dimmer chase' (merge=False) from ");
  ASSERT_NE(applied, std::string::npos) << out;
  EXPECT_LT(applied, out.find("[Backend] LFO started"));
}

TEST_F(Program, AnUnknownPresetEndsStartUpWithAClearError) {
  auto child = start({"--headless", "--preset", "No such look"});
  ASSERT_TRUE(child->wait(20s));
  // A setting that cannot be used: the service unit does not restart on 2.
  EXPECT_EQ(child->exit_code(), 2);
  EXPECT_NE(child->err().find("Start-up failed: Preset 'No such look' is not in the library"),
            std::string::npos)
      << child->err();
  // The line names only folders that exist (the source tree has no ui/presets).
  EXPECT_EQ(child->err().find("ui/presets"), std::string::npos) << child->err();
  EXPECT_EQ(child->out().find("[Backend] LFO started"), std::string::npos);

  auto windowed = start({"--preset", "Dimmer chase"}, {{"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(windowed->wait(20s));
  EXPECT_EQ(windowed->exit_code(), 2);
  EXPECT_NE(windowed->err().find("--preset applies to headless runs"), std::string::npos);
}

}  // namespace
}  // namespace ondula
