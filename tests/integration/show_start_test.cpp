// What the command line sets at start is saved like any change: a run given only a look or a rig
// and a destination, ended at once by a signal, leaves them in the show, and the next plain start
// brings them back rather than starting over with the first look.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct StartCase {
  const char* name;
  std::vector<std::string> args;  // what the first run is given besides its destination
  int signal;
  const char* first_path;  // the first target's address the rig gives
};

test::Child start(const test::TempHome& home, std::vector<std::string> args) {
  std::vector<std::string> all = {"--headless", "--quiet-out", "--no-mdns", "--http",
                                  "0",          "--osc-bind",  "127.0.0.1"};
  all.insert(all.end(), args.begin(), args.end());
  return test::Child(test::ChildSpec{ONDULA_EXE,
                                     all,
                                     {{"HOME", home.path().string()},
                                      {"XDG_STATE_HOME", std::nullopt},
                                      {"ONDULA_OUT", std::nullopt},
                                      {"ONDULA_OSC_PORT", "0"},
                                      {"ONDULA_DEBUG", std::nullopt}}});
}

bool running(const std::string& out, const std::string&) {
  return out.find("[Headless]") != std::string::npos;
}

TEST(ShowAtStart, CommandLineSettingsAloneAreSavedAndRestoredByThePlainNextStart) {
  // A port nothing listens on: the output only has to be addressed, never received.
  const std::string out = "127.0.0.1:" + std::to_string(33000 + ::getpid() % 2000);
  const StartCase cases[] = {
      {"rig, Ctrl+C", {"--rig", "DIMMER=ola:1:1x12"}, SIGINT, "/dmx/universe/1/1"},
      {"look, SIGTERM", {"--preset", "OLA 12 dimmers"}, SIGTERM, "/dmx/universe/1/1"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path file = home.path() / ".local" / "state" / "ondula" / "show.json";

    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", out});
    {
      test::Child first = start(home, args);
      ASSERT_TRUE(first.read_until(running, 60s)) << first.out() << first.err();
      first.send_signal(c.signal);
      ASSERT_TRUE(first.wait(30s));
      EXPECT_EQ(first.exit_code(), 0) << first.out() << first.err();
      // The close sequence ran once, though the end of the loop asks for it again.
      const std::string& said = first.out();
      const auto stopped = said.find("[Backend] LFO stopped.");
      ASSERT_NE(stopped, std::string::npos) << said;
      EXPECT_EQ(said.find("[Backend] LFO stopped.", stopped + 1), std::string::npos) << said;
    }
    ASSERT_TRUE(fs::exists(file)) << "nothing saved";
    const nlohmann::json show = nlohmann::json::parse(test::read_text(file));
    ASSERT_EQ(show["attributes"]["DIMMER"].size(), 12u) << show.dump();
    EXPECT_EQ(show["attributes"]["DIMMER"][0]["path"], c.first_path);
    EXPECT_EQ(show["output"]["target"], out);

    test::Child second = start(home, {});
    ASSERT_TRUE(second.read_until(running, 60s)) << second.out() << second.err();
    EXPECT_NE(second.out().find("[Show] Restored "), std::string::npos) << second.out();
    EXPECT_EQ(second.out().find("First start"), std::string::npos) << second.out();
    EXPECT_NE(second.out().find("OSC OUT target set to " + out), std::string::npos) << second.out();
    second.send_signal(SIGTERM);
    ASSERT_TRUE(second.wait(30s));
    // Restored, not rebuilt: the plain start's rig is the one the command line gave.
    const nlohmann::json again = nlohmann::json::parse(test::read_text(file));
    EXPECT_EQ(again["attributes"], show["attributes"]);
  }
}

}  // namespace
}  // namespace ondula
