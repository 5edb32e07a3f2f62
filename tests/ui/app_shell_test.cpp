#include "app/app_shell.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <cctype>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "app/display.h"
#include "app/interrupt.h"
#include "app/man_page.h"
#include "app/startup.h"
#include "base/console.h"
#include "core/address_templates.h"
#include "core/backend.h"
#include "core/feedback_sender.h"
#include "core/version.h"
#include "effects/json.h"
#include "support/effects_fixture.h"
#include "support/output.h"
#include "ui/phone_page_window.h"
#include "ui/qr_matrix.h"

namespace ondula {
namespace {

using test::lines_with;

std::size_t index_of(const std::vector<std::string>& lines, std::string_view line) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return lines.size();
}

// Console lines printed while alive, and a remote-control port scan kept away from 8000.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("ONDULA_OSC_PORT", std::to_string(port_base()).c_str(), 1); }
  void TearDown() override { ::unsetenv("ONDULA_OSC_PORT"); }

  // A port base per test process so parallel tests scan different ranges.
  static int port_base() { return 30000 + static_cast<int>(::getpid() % 1000) * 20; }

  std::vector<std::string> console;
  ConsoleTap tap{[this](std::string_view l) { console.emplace_back(l); }};
};

TEST(CloseSequence, EveryStepRunsInOrderWhateverTheEarlierOnesDid) {
  std::vector<std::string> ran;
  run_close_sequence({
      {"a", [&] { ran.push_back("a"); }},
      {"b",
       [&] {
         ran.push_back("b");
         throw std::runtime_error("b failed");
       }},
      {"c",
       [&] {
         ran.push_back("c");
         throw 42;
       }},
      {"d", [&] { ran.push_back("d"); }},
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(Shell, StartUpPrintsItsLinesAndTheCloseSequenceRunsItsSixStepsInOrder) {
  GuiProgram program({.env = {}});
  program.build();
  EXPECT_EQ(program.root()->windowTitle().toStdString(), window_title());
  const std::string listening =
      "[Backend] OSC listening on :" + std::to_string(program.backend().osc_port());
  const std::size_t at_listening = index_of(console, listening);
  const std::size_t at_starting = index_of(console, "Starting Ondula " + version_label());
  EXPECT_LT(at_listening, at_starting);
  EXPECT_LT(at_starting, console.size());
  EXPECT_TRUE(program.backend().flag("/ondula/out/enabled"));  // Linux: output on from the start
  // On, and idle until Start: nothing goes out yet.
  EXPECT_EQ(program.ui()->widgets().status_bar->osc_badge()->text(), "OSC OUT: IDLE");

  std::vector<std::string> names;
  for (const CloseStep& step : program.close_steps())
    names.push_back(step.name);
  EXPECT_EQ(names, (std::vector<std::string>{"on_stop", "shutdown_ui", "stop_web", "stop",
                                             "stop_osc", "destroy_root"}));

  program.ui()->on_start();
  ASSERT_TRUE(program.ui()->pump_running());
  QPointer<QMainWindow> root = program.root();
  console.clear();
  program.on_close();
  EXPECT_FALSE(program.ui()->pump_running());
  EXPECT_EQ(program.ui()->widgets().status_bar->lfo_badge()->text(), "LFO: PAUSED");
  // The output thread says when it has no targets, and at its first start what priority it got,
  // each at a moment of its own.
  std::erase_if(console, [](const std::string& l) {
    return l.find("has no targets") != l.npos || l.starts_with("[OSC OUT] The output thread runs");
  });
  EXPECT_EQ(console, (std::vector<std::string>{"[Backend] LFO stopped.", "[OSC IN] Stopped.",
                                               "[Backend] OSC stopped."}));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(root);

  // Again, as the exit hook does: the steps find their work done.
  console.clear();
  program.on_close();
  EXPECT_EQ(console, (std::vector<std::string>{"[Backend] LFO stopped."}));
}

TEST_F(Shell, TheCloseSequenceInsideAModalBoxEndsEveryLoopWithoutFreeingTheBox) {
  GuiProgram program({.env = {}});
  program.build();
  bool box_returned = false;
  QTimer::singleShot(0, [&] {
    // As Ctrl+C does while the operator has a dialog open: the sequence runs in the box's loop.
    QDialog box(program.root());
    QTimer::singleShot(20, [&] { program.on_close(); });
    box.exec();
    box_returned = true;
  });
  console.clear();
  EXPECT_EQ(program.exec(), 0);
  EXPECT_TRUE(box_returned);
  EXPECT_EQ(lines_with(console, "[Backend] OSC stopped.").size(), 1u);
}

TEST_F(Shell, WindowCloseRequestRunsTheCloseSequence) {
  GuiProgram program({.env = {}});
  program.build();
  program.root()->show();
  console.clear();
  program.root()->close();
  EXPECT_EQ(lines_with(console, "[Backend] LFO stopped.").size(), 1u);
  EXPECT_EQ(lines_with(console, "[Backend] OSC stopped.").size(), 1u);
}

TEST_F(Shell, ClosingTheWindowEndsTheLoopAndStopsTwiceQuitStopsOnce) {
  {
    GuiProgram program({.env = {}});
    program.build();
    QTimer::singleShot(0, [&] { program.root()->close(); });
    console.clear();
    EXPECT_EQ(program.exec(), 0);
    // The close button ran the sequence, then the exit hook ran it again.
    EXPECT_EQ(lines_with(console, "[Backend] LFO stopped.").size(), 2u);
    EXPECT_EQ(lines_with(console, "[Backend] OSC stopped.").size(), 1u);
  }
  {
    GuiProgram program({.env = {}});
    program.build();
    QAction* quit = program.root()->menuBar()->actions()[0]->menu()->actions()[0];
    ASSERT_EQ(quit->text(), "&Quit");
    QTimer::singleShot(0, quit, &QAction::trigger);
    console.clear();
    EXPECT_EQ(program.exec(), 0);
    EXPECT_FALSE(program.root());
    // Quit only destroyed the window; the exit hook ran the whole sequence once.
    EXPECT_EQ(lines_with(console, "[Backend] LFO stopped.").size(), 1u);
    EXPECT_EQ(lines_with(console, "[Backend] OSC stopped.").size(), 1u);
  }
}

// Setup > Phone page shows, as a link and a QR code, the address start-up printed.
TEST_F(Shell, SetupShowsThePhonePagesAddressStartUpPrinted) {
  GuiProgram::Config config{.env = {}};
  config.remote.bind = "127.0.0.1";
  config.remote.http_port = 0;  // any free port
  config.remote.mdns = false;
  GuiProgram program(std::move(config));
  program.build();
  const std::vector<std::string> printed = lines_with(console, "[Web] Phone page on ");
  ASSERT_EQ(printed.size(), 1u);
  const std::size_t from = std::string_view("[Web] Phone page on ").size();
  const std::string url = printed[0].substr(from, printed[0].find(' ', from) - from);
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/remote/")) << url;

  QMenu* setup = program.root()->menuBar()->actions()[1]->menu();
  QAction* phone = setup->actions()[1];
  ASSERT_EQ(phone->text(), "P&hone page\u2026");
  phone->trigger();
  const PhonePageWindow* window = program.ui()->widgets().phone_page_window;
  ASSERT_TRUE(window && window->qr_view());
  EXPECT_TRUE(window->address_label()->text().contains(QString::fromStdString(url)));
  EXPECT_EQ(window->qr_view()->matrix().dark, encode_qr(url).dark);
  program.on_close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Shell, OnMacOSTheOutputStartsSwitchedOff) {
  GuiProgram program({.platform = Platform::macos, .env = {}});
  program.build();
  EXPECT_FALSE(program.backend().flag("/ondula/out/enabled"));
  EXPECT_EQ(program.ui()->widgets().status_bar->osc_badge()->text(), "OSC OUT: OFF");
  EXPECT_EQ(lines_with(console, "[Backend] OSC OUT enabled="),
            (std::vector<std::string>{"[Backend] OSC OUT enabled=False target=127.0.0.1:7000"}));
}

TEST_F(Shell, BusyPortRangeStillStartsWithoutRemoteControl) {
  // Twenty consecutive ports held on all interfaces.
  std::vector<int> held;
  int base = 0;
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 50 && held.size() < 20; ++attempt) {
    for (int fd : held)
      ::close(fd);
    held.clear();
    base = 40000 + static_cast<int>(rng() % 20000);
    for (int p = base; p < base + 20; ++p) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(p));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        break;
      }
      held.push_back(fd);
    }
  }
  ASSERT_EQ(held.size(), 20u);
  ::setenv("ONDULA_OSC_PORT", std::to_string(base).c_str(), 1);
  GuiProgram program({.env = {}});
  program.build();
  EXPECT_TRUE(lines_with(console, "[Backend] OSC listening").empty());
  EXPECT_EQ(lines_with(console, "[Backend] WARN: remote control is off: "),
            (std::vector<std::string>{fmt::format(
                "[Backend] WARN: remote control is off: Aucun port OSC libre de {} à {}", base,
                base + 19)}));
  EXPECT_FALSE(lines_with(console, "Starting Ondula").empty());
  EXPECT_TRUE(program.ui());
  for (int fd : held)
    ::close(fd);
}

TEST_F(Shell, NonNumericOscPortEndsStartUpNamingTheVariableAndItsValue) {
  ::setenv("ONDULA_OSC_PORT", "eighty", 1);
  try {
    build_backend();
    FAIL() << "start-up went on";
  } catch (const StartupError& e) {
    EXPECT_NE(std::string(e.what()).find("ONDULA_OSC_PORT"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("'eighty'"), std::string::npos) << e.what();
  }
}

TEST(Interrupt, SigintRunsTheCallbackOnTheEventLoopNotInTheHandler) {
  int calls = 0;
  {
    InterruptNotifier notifier([&] { ++calls; });
    ASSERT_TRUE(notifier.installed());
    ::raise(SIGINT);
    ::raise(SIGINT);
    EXPECT_EQ(calls, 0);  // nothing ran inside the signal context
    QTest::qWait(50);
    EXPECT_EQ(calls, 1);  // both bytes drained by one wake-up
    ::raise(SIGINT);
    QTest::qWait(50);
    EXPECT_EQ(calls, 2);
  }
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);  // restored
}

TEST_F(Shell, HeadlessStartsTheGeneratorAtOncePublishesAndClosesWithoutWindowSteps) {
  testing::UdpSink receiver;
  HeadlessProgram program(
      {.platform = Platform::macos, .prepare = [&](Backend& b) {
         b.set_osc_out_target("127.0.0.1", receiver.port());
         b.set_attributes(
             {{"DIMMER", std::vector<TargetRecord>{{{"type", "osc"}, {"path", "/d/1"}},
                                                   {{"type", "osc"}, {"path", "/d/2"}}}}});
       }});
  program.build();
  EXPECT_TRUE(program.backend().output_running());
  EXPECT_TRUE(program.backend().flag(
      "/ondula/out/enabled"));  // also on macOS: nothing else could enable it
  // The output thread publishes; the event loop only has to keep turning.
  std::vector<std::string> addresses;
  for (int i = 0; i < 100 && addresses.size() < 2; ++i) {
    QTest::qWait(20);
    for (auto& a : test::addresses(receiver, 0))
      addresses.push_back(a);
  }
  ASSERT_GE(addresses.size(), 2u);
  EXPECT_EQ(addresses[0], "/d/1");
  EXPECT_EQ(addresses[1], "/d/2");

  std::vector<std::string> names;
  for (const CloseStep& step : program.close_steps())
    names.push_back(step.name);
  EXPECT_EQ(names, (std::vector<std::string>{"stop_output", "stop_web", "stop", "stop_osc",
                                             "finish_saves", "quit"}));
  console.clear();
  program.on_close();
  EXPECT_FALSE(program.backend().output_running());
  EXPECT_EQ(lines_with(console, "[Backend] LFO stopped.").size(), 1u);
}

TEST_F(Shell, TheSavedShowComesBackAndWhatTheCommandLineSetsWinsForThatSettingAlone) {
  testing_support::TempDir tmp;
  const std::filesystem::path file = tmp.path() / "ondula" / "show.json";
  testing_support::write_file(file, R"({
  "version": 1,
  "generator": {"speed": 2.5},
  "masters": {"size": 0.5},
  "tempo": {"bpm": 140.0},
  "output": {"target": "127.0.0.1:7100", "rate": 40.0, "burst": 8, "quiet": true},
  "remote": {"port": 9100},
  "attributes": {"DIMMER": [{"path": "/d/1"}, {"path": "/d/2"}]}
})");
  const auto run = [&](std::vector<const char*> args) {
    args.insert(args.begin(), "ondula");
    const Options options = parse_arguments(static_cast<int>(args.size()), args.data()).options;
    auto program = std::make_unique<HeadlessProgram>(HeadlessProgram::Config{
        .output = read_output_settings(options),
        .prepare = [options](Backend& b) { apply_start_values(b, options); },
        .show = {.file = file, .fresh = options.fresh}});
    program->build();
    return program;
  };

  auto program = run({"--bpm", "96", "--rate", "50", "--burst", "4"});
  Backend& b = program->backend();
  EXPECT_EQ(b.real("/ondula/bpm"), 96.0);                            // --bpm over the restored 140
  EXPECT_EQ(b.real("/ondula/master/size"), 0.5);                     // restored
  EXPECT_EQ(b.real("/ondula/out/rate"), 50.0);                       // --rate over 40
  EXPECT_EQ(b.read("/ondula/out/target"), Value("127.0.0.1:7100"));  // restored
  EXPECT_EQ(b.output_form().burst, 4u);                              // --burst over 8
  EXPECT_TRUE(b.output_form().quiet);                                // restored
  EXPECT_EQ(b.osc_port(), port_base());                              // ONDULA_OSC_PORT over 9100
  EXPECT_EQ(b.real("/ondula/speed"), 2.5);
  ASSERT_EQ(b.get_attributes().size(), 1u);

  // A change is saved by the close sequence at the latest.
  b.set_param_for_attr("DIMMER", "amp", 33.0);
  std::vector<std::string> names;
  for (const CloseStep& step : program->close_steps())
    names.push_back(step.name);
  EXPECT_EQ(names, (std::vector<std::string>{"stop_output", "stop_web", "stop", "stop_osc",
                                             "save_show", "finish_saves", "quit"}));
  program->on_close();
  program.reset();
  const Json saved = Json::parse(testing_support::read_file(file));
  EXPECT_EQ(saved["group_params"]["DIMMER"]["amp"], 33.0);
  EXPECT_EQ(saved["tempo"]["bpm"], 96.0);  // what the run played is the show now

  // --fresh: nothing restored.
  program = run({"--fresh"});
  EXPECT_TRUE(program->backend().get_attributes().empty());
  EXPECT_EQ(program->backend().real("/ondula/speed"), 1.0);
  program->on_close();
}

TEST(Arguments, TableDrivenParsing) {
  const auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "ondula");
    return parse_arguments(static_cast<int>(args.size()), args.data());
  };
  ParsedArguments p = parse({"-platform", "offscreen", "--headless", "--debug"});
  EXPECT_TRUE(p.errors.empty());
  EXPECT_TRUE(p.options.headless);
  EXPECT_TRUE(p.options.debug);
  EXPECT_FALSE(p.options.help);
  p = parse({"--screenshot", "out.png", "--version", "-h"});
  EXPECT_EQ(p.options.screenshot, "out.png");
  EXPECT_TRUE(p.options.version);
  EXPECT_TRUE(p.options.help);
  EXPECT_EQ(parse({"--screenshot=a.png"}).options.screenshot, "a.png");
  p = parse({"--screenshot"});
  EXPECT_EQ(p.errors, (std::vector<std::string>{"--screenshot needs a value PATH"}));
  p = parse({"--debugger", "debug"});  // neither is --debug
  EXPECT_FALSE(p.options.debug);
  p = parse({"--headless", "--preset", "--debug"});  // an option is not a value
  EXPECT_TRUE(p.options.debug);
  EXPECT_FALSE(p.options.preset);
  EXPECT_EQ(p.errors, (std::vector<std::string>{"--preset needs a value NAME"}));
  for (const OptionSpec& option : option_table())
    EXPECT_NE(usage_text().find(option.name), std::string::npos) << option.name;
  // --help and the manual page name every built-in template --rig takes.
  std::set<std::string> rig_words;
  for (const OptionSpec& option : option_table()) {
    if (std::string_view(option.name) != "--rig") continue;
    std::string word;
    for (const char* c = option.help;; ++c) {
      if (*c && (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-')) {
        word += *c;
        continue;
      }
      rig_words.insert(word);
      word.clear();
      if (!*c) break;
    }
  }
  for (const AddressTemplate& t : builtin_templates())
    EXPECT_TRUE(rig_words.count(t.name)) << t.name << " is missing from --rig's help";
}

TEST(ManPage, TextPrintsAsTypedAndNeverOpensARequest) {
  // What groff would otherwise turn into a hyphen, an escape, a request or typographic glyphs.
  const struct {
    const char* text;
    const char* roff;
  } cases[] = {
      {"--out HOST:PORT", "\\-\\-out HOST:PORT"},
      {".json files", "\\&.json files"},
      {"'quoted' start", "\\(aqquoted\\(aq start"},
      {"C:\\dir", "C:\\edir"},
      {"~/.ondula/logs", "\\(ti/.ondula/logs"},
      {"a^b `c`", "a\\(hab \\(gac\\(ga"},
      {"first line\n(continued)", "first line (continued)"},
      {"\"beats\" 0..4", "\"beats\" 0..4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(roff_text(c.text), c.roff) << c.text;
  // The page's header carries the version it is made for.
  EXPECT_TRUE(man_page("1.2.3").starts_with(".TH ONDULA 1 \"\" \"ondula 1.2.3\""));
}

TEST(RemoteSettings, FromTheCommandLineAndTheEnvironment) {
  struct Case {
    std::optional<std::string> bind, allow, groups, overrides;
    std::string error;  // empty: taken
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
      {" 127.0.0.1 ", "10.0.0.0/8", "0", "10000000", ""},
      {"localhost", std::nullopt, std::nullopt, std::nullopt,
       "--osc-bind needs a local IPv4 address such as 127.0.0.1 or 0.0.0.0, got 'localhost'"},
      {std::nullopt, "10.0.0.0/8, lighting-desk", std::nullopt, std::nullopt,
       "ONDULA_OSC_ALLOW: 'lighting-desk' is no IPv4 address or range (such as 10.0.0.5 or "
       "192.168.1.0/24)"},
      {std::nullopt, std::nullopt, "-1", std::nullopt,
       "ONDULA_MAX_GROUPS must be a whole number from 0 to 10000000, got '-1'"},
      {std::nullopt, std::nullopt, std::nullopt, "1e6",
       "ONDULA_MAX_OVERRIDES must be a whole number from 0 to 10000000, got '1e6'"},
      {std::nullopt, std::nullopt, "10000001", std::nullopt,
       "ONDULA_MAX_GROUPS must be a whole number from 0 to 10000000, got '10000001'"},
  };
  const auto set = [](const char* name, const std::optional<std::string>& value) {
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  };
  for (const Case& c : cases) {
    set("ONDULA_OSC_ALLOW", c.allow);
    set("ONDULA_MAX_GROUPS", c.groups);
    set("ONDULA_MAX_OVERRIDES", c.overrides);
    try {
      const RemoteSettings s = read_remote_settings(Options{.osc_bind = c.bind});
      EXPECT_EQ(c.error, "");
      if (c.bind) {
        EXPECT_EQ(s.bind, std::optional<std::string>("127.0.0.1"));
        EXPECT_EQ(s.allow.describe(), "10.0.0.0/8");
        EXPECT_EQ(s.limits.max_groups, 0u);
        EXPECT_EQ(s.limits.max_overrides, 10'000'000u);
      } else {
        EXPECT_FALSE(s.bind);  // the restored show's, or every interface
        EXPECT_TRUE(s.allow.allows_everyone());
        EXPECT_EQ(s.limits.max_groups, 1000u);
        EXPECT_EQ(s.limits.max_overrides, 100'000u);
      }
    } catch (const BadSetting& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  for (const char* name : {"ONDULA_OSC_ALLOW", "ONDULA_MAX_GROUPS", "ONDULA_MAX_OVERRIDES"})
    ::unsetenv(name);
}

// Settings that would leave remote control off, or open to everyone, without a word end start-up.
TEST(RemoteSettings, PortAllowlistAndSaveLimitsThatCannotWorkAreConfigurationErrors) {
  struct Case {
    const char* name;
    const char* value;
    std::string error;  // empty: taken
  };
  const std::string port_error =
      "ONDULA_OSC_PORT must be a whole number from 0 to 65535 (0: from "
      "8000), got ";
  const Case cases[] = {
      {"ONDULA_OSC_PORT", "0", ""},
      {"ONDULA_OSC_PORT", "8000", ""},
      {"ONDULA_OSC_PORT", " 9000 ", ""},
      {"ONDULA_OSC_PORT", "65535", ""},
      {"ONDULA_OSC_PORT", "-1", port_error + "'-1'"},
      {"ONDULA_OSC_PORT", "99999", port_error + "'99999'"},
      {"ONDULA_OSC_PORT", "abc", port_error + "'abc'"},
      {"ONDULA_OSC_PORT", "1e3", port_error + "'1e3'"},
      {"ONDULA_OSC_PORT", "", port_error + "''"},
      {"ONDULA_OSC_ALLOW", "",
       "ONDULA_OSC_ALLOW is empty: name the senders (10.0.0.5,192.168.1.0/24), or unset it to "
       "allow everyone"},
      {"ONDULA_OSC_ALLOW", "  ",
       "ONDULA_OSC_ALLOW is empty: name the senders (10.0.0.5,192.168.1.0/24), or unset it to "
       "allow everyone"},
      {"ONDULA_MAX_EFFECTS", "0", ""},
      {"ONDULA_MAX_EFFECTS", "x",
       "ONDULA_MAX_EFFECTS must be a whole number from 0 to 10000000, got 'x'"},
      {"ONDULA_MAX_EFFECT_MB", "16", ""},
      {"ONDULA_MAX_EFFECT_MB", "17",
       "ONDULA_MAX_EFFECT_MB must be a whole number from 1 to 16, got '17'"},
      {"ONDULA_MAX_EFFECT_MB", "0",
       "ONDULA_MAX_EFFECT_MB must be a whole number from 1 to 16, got '0'"},
  };
  for (const Case& c : cases) {
    ::setenv(c.name, c.value, 1);
    try {
      const RemoteSettings s = read_remote_settings(Options{});
      EXPECT_EQ(c.error, "") << c.name << "=" << c.value;
      if (std::string(c.name) == "ONDULA_MAX_EFFECTS") {
        EXPECT_EQ(s.limits.max_effects, 0u);
      }
      if (std::string(c.name) == "ONDULA_MAX_EFFECT_MB") {
        EXPECT_EQ(s.limits.max_effect_bytes, std::uint64_t{16} << 20);
      }
    } catch (const BadSetting& e) {
      EXPECT_EQ(e.what(), c.error) << c.name << "=" << c.value;
    }
    ::unsetenv(c.name);
  }
}

TEST(RemoteSettings, ThePagesPinFromTheCommandLineBeforeTheEnvironmentAndNeverBlank) {
  ::unsetenv("ONDULA_WEB_PIN");
  EXPECT_EQ(read_remote_settings(Options{}).web_pin, "");
  EXPECT_TRUE(read_remote_settings(Options{}).web_page);
  EXPECT_FALSE(read_remote_settings(Options{.no_web = true}).web_page);
  ::setenv("ONDULA_WEB_PIN", " 1357 ", 1);
  EXPECT_EQ(read_remote_settings(Options{}).web_pin, "1357");
  EXPECT_EQ(read_remote_settings(Options{.web_pin = "2468"}).web_pin, "2468");
  ::setenv("ONDULA_WEB_PIN", "  ", 1);
  try {
    read_remote_settings(Options{});
    ADD_FAILURE() << "a blank PIN was taken";
  } catch (const BadSetting& e) {
    // The message names the setting, never the PIN.
    EXPECT_EQ(std::string(e.what()), "ONDULA_WEB_PIN must hold 1 to 64 characters");
  }
  ::unsetenv("ONDULA_WEB_PIN");
}

TEST(OutputSettingsFromTheCommandLine, ValuesAndTheirRangesCommandLineBeforeEnvironment) {
  const auto read = [](std::vector<const char*> args) {
    args.insert(args.begin(), "ondula");
    const ParsedArguments p = parse_arguments(static_cast<int>(args.size()), args.data());
    EXPECT_TRUE(p.errors.empty());
    return read_output_settings(p.options);
  };
  for (const char* name : {"ONDULA_OUT_RATE", "ONDULA_OUT", "ONDULA_OUT_BUNDLE", "ONDULA_OUT_BLOB",
                           "ONDULA_QUIET_OUT"})
    ::unsetenv(name);
  // Nothing given, nothing set: the restored show's output stays.
  OutputSettings s = read({});
  EXPECT_FALSE(s.rate_hz);
  EXPECT_FALSE(s.target);
  EXPECT_FALSE(s.burst);
  EXPECT_FALSE(s.bundle);
  EXPECT_FALSE(s.bundle_bytes);
  EXPECT_FALSE(s.quiet);
  EXPECT_FALSE(s.universe_blobs);

  s = read({"--rate", "200", "--out", "localhost:9000", "--burst", "0", "--bundle",
            "--bundle-bytes=65507", "--quiet-out", "--out-blob"});
  EXPECT_EQ(s.rate_hz, 200.0);
  ASSERT_TRUE(s.target);
  EXPECT_EQ(s.target->host, "localhost");
  EXPECT_EQ(s.target->port, 9000);
  EXPECT_EQ(s.burst, 0u);
  EXPECT_EQ(s.bundle, true);
  EXPECT_EQ(s.bundle_bytes, 65507u);
  EXPECT_EQ(s.quiet, true);
  EXPECT_EQ(s.universe_blobs, true);

  ::setenv("ONDULA_OUT_RATE", "50", 1);
  ::setenv("ONDULA_OUT_BLOB", "1", 1);
  ::setenv("ONDULA_OUT", "127.0.0.2:7001", 1);
  ::setenv("ONDULA_OUT_BUNDLE", "1", 1);
  ::setenv("ONDULA_QUIET_OUT", "1", 1);
  s = read({});
  EXPECT_EQ(s.rate_hz, 50.0);
  EXPECT_EQ(s.target->host, "127.0.0.2");
  EXPECT_EQ(s.target->port, 7001);
  EXPECT_TRUE(*s.bundle && *s.quiet && *s.universe_blobs);
  s = read({"--rate", "1", "--out", "127.0.0.3:7002"});  // the command line wins
  EXPECT_EQ(s.rate_hz, 1.0);
  EXPECT_EQ(s.target->host, "127.0.0.3");
  ::setenv("ONDULA_OUT_BUNDLE", "true", 1);  // only "1" switches on
  EXPECT_FALSE(read({}).bundle);
  // "0" switches a restored one off; the option still wins.
  ::setenv("ONDULA_OUT_BUNDLE", "0", 1);
  ::setenv("ONDULA_QUIET_OUT", "0", 1);
  ::setenv("ONDULA_OUT_BLOB", "0", 1);
  s = read({"--out-blob"});
  EXPECT_EQ(s.bundle, false);
  EXPECT_EQ(s.quiet, false);
  EXPECT_EQ(s.universe_blobs, true);
  for (const char* name : {"ONDULA_OUT_RATE", "ONDULA_OUT", "ONDULA_OUT_BUNDLE", "ONDULA_OUT_BLOB",
                           "ONDULA_QUIET_OUT"})
    ::unsetenv(name);

  struct Bad {
    std::vector<const char*> args;
    const char* message;
  } bad[] = {
      {{"--rate", "0"}, "--rate must be a number from 1 to 200 (ticks per second), got '0'"},
      {{"--rate", "abc"}, "--rate must be a number from 1 to 200 (ticks per second), got 'abc'"},
      {{"--rate", "200.5"},
       "--rate must be a number from 1 to 200 (ticks per second), got '200.5'"},
      {{"--out", "nohost:99999"}, "--out: 'nohost:99999': port 99999 is not 1 to 65535"},
      {{"--out", "no-such-host.invalid:9000"},
       "--out: 'no-such-host.invalid:9000': host 'no-such-host.invalid' has no IPv4 address"},
      {{"--out", "127.0.0.1"}, "--out: '127.0.0.1' is not HOST:PORT"},
      {{"--out", ":9000"}, "--out: ':9000': the host is empty"},
      {{"--out", "255.255.255.255:9000"},
       "--out: '255.255.255.255:9000': '255.255.255.255' is a broadcast address "
       "(--allow-broadcast sends there)"},
      {{"--out", "239.1.1.1:9000"},
       "--out: '239.1.1.1:9000': '239.1.1.1' is a multicast address (--allow-broadcast sends "
       "there)"},
      {{"--out", "127.0.0.1:x"},
       "--out: '127.0.0.1:x' is not HOST:PORT (the port is not a number)"},
      {{"--burst", "-1"},
       "--burst must be a whole number from 0 to 100000 (datagrams per slice; 0: all at once), got "
       "'-1'"},
      {{"--bundle-bytes", "63"},
       "--bundle-bytes must be a whole number from 64 to 65507 (bytes per datagram), got '63'"},
      {{"--bundle-bytes", "65508"},
       "--bundle-bytes must be a whole number from 64 to 65507 (bytes per datagram), got '65508'"},
      {{"--out", "127.0.0.1:9000", "--out", "239.1.1.1:9001"},
       "--out: '239.1.1.1:9001': '239.1.1.1' is a multicast address (--allow-broadcast sends "
       "there)"},
      {{"--out", "127.0.0.1:9000,zip"},
       "--out: '127.0.0.1:9000,zip': the form after the comma is not follow, message, bundle or "
       "blob"},
      {{"--out", "127.0.0.1:9000", "--out", "127.0.0.1:9000,blob"},
       "--out: '127.0.0.1:9000,blob' is given twice"},
      {{"--out", "127.0.0.1:1", "--out", "127.0.0.1:2", "--out", "127.0.0.1:3", "--out",
        "127.0.0.1:4", "--out", "127.0.0.1:5", "--out", "127.0.0.1:6", "--out", "127.0.0.1:7",
        "--out", "127.0.0.1:8", "--out", "127.0.0.1:9"},
       "--out: at most 8 destinations, not 9"},
  };
  for (const Bad& b : bad) {
    try {
      read(b.args);
      ADD_FAILURE() << b.message << ": taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), b.message);
    }
  }
  ::setenv("ONDULA_OUT_RATE", "0.5", 1);
  EXPECT_THROW(read({}), std::invalid_argument);
  ::unsetenv("ONDULA_OUT_RATE");

  // Chosen on purpose, a group of hosts is a destination; blanks around a host are no part of it.
  s = read({"--allow-broadcast", "--out", "239.1.1.1:9000"});
  EXPECT_TRUE(s.allow_broadcast);
  EXPECT_EQ(s.target->host, "239.1.1.1");
  EXPECT_EQ(read({"--out", " 127.0.0.3 :9000"}).target->host, "127.0.0.3");

  // One --out is the target alone, as ever; more, or a form of its own, make the list.
  EXPECT_TRUE(read({"--out", "127.0.0.3:9000"}).destinations.empty());
  s = read({"--out", "127.0.0.3:9000", "--out", "127.0.0.4:9001,bundle", "--out",
            "localhost:9002,blob"});
  EXPECT_EQ(s.target->host, "127.0.0.3");
  EXPECT_EQ(s.destinations, (std::vector<OutDestination>{{"127.0.0.3", 9000, OutForm::follow},
                                                         {"127.0.0.4", 9001, OutForm::bundle},
                                                         {"localhost", 9002, OutForm::blob}}));
  EXPECT_EQ(read({"--out", "127.0.0.3:9000,message"}).destinations,
            (std::vector<OutDestination>{{"127.0.0.3", 9000, OutForm::message}}));
}

TEST(Arguments, StartValuesReachTheBackendAndBadOnesAreSaidAndSkipped) {
  const auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "ondula");
    return parse_arguments(static_cast<int>(args.size()), args.data()).options;
  };
  Backend backend;
  std::vector<std::string> lines;
  ConsoleTap tap([&](std::string_view line) { lines.emplace_back(line); });
  apply_start_values(backend, parse({"--master-speed", "2.5", "--master-size=0.5", "--bpm", "96"}));
  EXPECT_EQ(backend.real("/ondula/master/speed"), 2.5);
  EXPECT_EQ(backend.real("/ondula/master/size"), 0.5);
  EXPECT_EQ(backend.real("/ondula/bpm"), 96.0);
  EXPECT_TRUE(lines.empty());

  apply_start_values(backend,
                     parse({"--bpm", "0", "--master-speed", "fast", "--master-size", "2"}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[Backend] WARN: --master-speed fast ignored: master speed must be a "
                       "number, not 'fast'",
                       "[Backend] WARN: --bpm 0 ignored: the tempo must be a number from 20 to "
                       "300 BPM, not '0'",
                   }));
  EXPECT_EQ(backend.real("/ondula/master/speed"), 2.5);
  EXPECT_EQ(backend.real("/ondula/master/size"), 1.0);  // clamped into its range
  EXPECT_EQ(backend.real("/ondula/bpm"), 96.0);
  // --link is only parsed here: switched on, Link would join the machine's own network.
  EXPECT_TRUE(parse({"--link"}).link);
  EXPECT_FALSE(backend.flag("/ondula/link"));
}

TEST(Arguments, FeedbackDestinationsAreCheckedFirstAndTakeTheRestoredOnesPlace) {
  const auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "ondula");
    return parse_arguments(static_cast<int>(args.size()), args.data()).options;
  };
  const struct {
    std::vector<const char*> args;
    const char* error;
  } bad[] = {
      {{"--feedback", "127.0.0.1"}, "--feedback: '127.0.0.1' is not HOST:PORT"},
      {{"--feedback", "127.0.0.1:0"}, "--feedback: '127.0.0.1:0': port 0 is not 1 to 65535"},
      {{"--feedback", "239.1.1.1:9000"},
       "--feedback: '239.1.1.1:9000': '239.1.1.1' is a multicast address (--allow-broadcast sends "
       "there)"},
      {{"--feedback=a:1", "--feedback=a:2", "--feedback=a:3", "--feedback=a:4", "--feedback=a:5",
        "--feedback=a:6", "--feedback=a:7", "--feedback=a:8", "--feedback=a:9"},
       "--feedback is given 9 times; at most 8 destinations"},
  };
  for (const auto& c : bad) {
    try {
      read_feedback_targets(parse(c.args));
      ADD_FAILURE() << c.error;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }

  // The command line's list takes the restored one's place; the output's own destination is said
  // and left out, and the run goes on.
  Backend backend;
  ASSERT_EQ(backend.feedback().add("127.0.0.1", 9200), std::nullopt);  // as restored
  std::vector<std::string> lines;
  ConsoleTap tap([&](std::string_view line) { lines.emplace_back(line); });
  apply_start_values(backend, parse({"--feedback", "127.0.0.1:9300", "--feedback", "localhost:7000",
                                     "--feedback", "localhost:9301"}));
  EXPECT_EQ(backend.feedback().destinations(),
            (std::vector<std::string>{"127.0.0.1:9300", "localhost:9301"}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[Feedback] Every change now goes to 127.0.0.1:9300 too (1 of 8 "
                       "destinations)",
                       "[Feedback] WARN: --feedback localhost:7000 left out: 127.0.0.1:7000 is "
                       "where the output goes; feedback never goes there",
                       "[Feedback] Every change now goes to localhost:9301 too (2 of 8 "
                       "destinations)",
                   }));
  // Without --feedback the restored list stays.
  apply_start_values(backend, parse({}));
  EXPECT_EQ(backend.feedback().destinations().size(), 2u);
}

TEST(ProcessPreparation, EnvironmentDefaultsOnlyWhereAbsent) {
  ::unsetenv("SDL_AUDIODRIVER");
  ::setenv("ONDULA_VIZ_AUTOSTART", "1", 1);
  apply_environment_defaults();
  EXPECT_STREQ(::getenv("SDL_AUDIODRIVER"), "dummy");
  EXPECT_STREQ(::getenv("ONDULA_VIZ_AUTOSTART"), "1");
  ::unsetenv("ONDULA_VIZ_AUTOSTART");
  ::setenv("SDL_AUDIODRIVER", "", 1);  // set, although empty: left alone
  apply_environment_defaults();
  EXPECT_STREQ(::getenv("ONDULA_VIZ_AUTOSTART"), "0");
  EXPECT_STREQ(::getenv("SDL_AUDIODRIVER"), "");
}

TEST(Display, NeedsAnAnsweringDisplayOrAnExplicitPlatformOnLinuxOnly) {
  const char* vars[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  std::vector<std::optional<std::string>> saved;
  for (const char* v : vars) {
    const char* value = ::getenv(v);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(v);
  }
  std::vector<std::string> probed;
  const auto x_answers = [&](bool answer) {
    return [&probed, answer](const std::string& display) {
      probed.push_back(display);
      return answer;
    };
  };
  EXPECT_EQ(no_display_reason(Platform::linux, x_answers(true)),
            "No display available (DISPLAY and WAYLAND_DISPLAY are unset)");
  EXPECT_FALSE(no_display_reason(Platform::macos, x_answers(false)));
  EXPECT_FALSE(no_display_reason(Platform::windows, x_answers(false)));
  ::setenv("DISPLAY", "", 1);
  EXPECT_TRUE(no_display_reason(Platform::linux, x_answers(true)));
  EXPECT_TRUE(probed.empty());

  // An X display counts when its server answers.
  ::setenv("DISPLAY", ":0", 1);
  EXPECT_FALSE(no_display_reason(Platform::linux, x_answers(true)));
  EXPECT_EQ(no_display_reason(Platform::linux, x_answers(false)), "Cannot open the display :0");
  EXPECT_EQ(probed, (std::vector<std::string>{":0", ":0"}));
  // No server listens on display 4711.
  EXPECT_FALSE(x_display_answers(":4711"));
  ::unsetenv("DISPLAY");

  // An explicit platform or a Wayland display is taken as it stands; xcb still needs X.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  EXPECT_FALSE(no_display_reason(Platform::linux, x_answers(false)));
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  for (const char* xcb : {"xcb", "xcb;wayland", "xcb:foo=1"}) {
    ::setenv("QT_QPA_PLATFORM", xcb, 1);
    EXPECT_EQ(no_display_reason(Platform::linux, x_answers(true)),
              "No display available (QT_QPA_PLATFORM is xcb and DISPLAY is unset)")
        << xcb;
  }
  ::setenv("DISPLAY", ":0", 1);
  EXPECT_FALSE(no_display_reason(Platform::linux, x_answers(true)));
  EXPECT_EQ(no_display_reason(Platform::linux, x_answers(false)), "Cannot open the display :0");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_FALSE(no_display_reason(Platform::linux, x_answers(false)));
  ::unsetenv("WAYLAND_DISPLAY");
  for (std::size_t i = 0; i < saved.size(); ++i)
    if (saved[i]) ::setenv(vars[i], saved[i]->c_str(), 1);
}

}  // namespace
}  // namespace ondula
