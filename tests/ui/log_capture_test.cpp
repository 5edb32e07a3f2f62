// The log capture installed by the program's process preparation, observed from outside: a child
// process with its own HOME, its stdout and stderr read apart, and its log file.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/child_process.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LogCapture : public ::testing::Test {
 protected:
  // Runs the helper to its end.
  std::unique_ptr<test::Child> run(
      std::vector<std::string> args,
      std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    // Defaults first; the case's own changes win.
    env.insert(env.begin(), {{"HOME", home.path().string()},
                             {"ONDULA_DEBUG", std::nullopt},
                             {"ONDULA_FAULT_DUMPS", std::nullopt}});
    auto child = std::make_unique<test::Child>(test::ChildSpec{ONDULA_LOG_CHILD, args, env});
    EXPECT_TRUE(child->wait(20s));
    return child;
  }

  std::vector<fs::path> log_files() const { return home.log_files(); }

  // The one log file's text.
  std::string log_text() const {
    const auto files = log_files();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : test::read_text(files[0]);
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      out.push_back(l);
    return out;
  }

  static bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
  }

  test::TempHome home;
};

const char* const kStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3})";

TEST_F(LogCapture, FreshStartWritesItsRecordsAndBothStreamsToTheFileAndTheRightConsoleStreams) {
  auto child = run({"print"});
  EXPECT_EQ(child->exit_code(), 0) << child->err();

  const auto files = log_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(files[0].filename().string(), std::regex(R"(ondula-\d{8}-\d{6}\.log)")));
  const std::vector<std::string> file = lines(log_text());
  ASSERT_GE(file.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      file[0], std::regex(std::string(kStamp) + R"( \[INFO\] log_setup: Logging to )" +
                          std::regex_replace(files[0].string(),
                                             std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"))))
      << file[0];
  EXPECT_TRUE(std::regex_match(
      file[1],
      std::regex(std::string(kStamp) + R"( \[INFO\] ondula: Ondula starting; debug=False)")))
      << file[1];

  const std::string text = log_text();
  for (const char* piece : {"line on stdout\n", "line on stderr\n", "] child: an info record\n",
                            "printf without newline", "grandchild fault dumps=1\n"}) {
    EXPECT_TRUE(has(text, piece)) << piece;
  }
  EXPECT_FALSE(has(text, "a debug record"));  // threshold INFO

  // Each stream reaches its own console stream.
  EXPECT_TRUE(has(child->out(), "line on stdout\n"));
  EXPECT_TRUE(has(child->out(), "grandchild fault dumps=1\n"));
  EXPECT_FALSE(has(child->out(), "line on stderr"));
  EXPECT_FALSE(has(child->out(), "Logging to"));
  EXPECT_TRUE(has(child->err(), "line on stderr\n"));
  EXPECT_TRUE(has(child->err(), "[INFO] ondula: Ondula starting; debug=False"));
  EXPECT_FALSE(has(child->err(), "line on stdout"));
  EXPECT_FALSE(has(child->err(), "a debug record"));
}

TEST_F(LogCapture, OwnLinesGoStraightToConsoleAndFileAndPerMessageOnesStopAtTheCap) {
  auto child = run({"volume"});
  EXPECT_EQ(child->out(),
            "[OSC OUT] /a 0.5 -> 127.0.0.1:7000 (IPv4 only)\n[Backend] LFO stopped.\n");
  EXPECT_TRUE(has(log_text(),
                  "\n[OSC OUT] /a 0.5 -> 127.0.0.1:7000 (IPv4 only)\n"
                  "[Backend] LFO stopped.\n"));
  fs::remove_all(home.path() / ".ondula");

  child = run({"volume"}, {{"ONDULA_LOG_MAX_MB", "0"}});
  EXPECT_EQ(child->out(),
            "[OSC OUT] /a 0.5 -> 127.0.0.1:7000 (IPv4 only)\n[Backend] LFO stopped.\n");
  const std::string text = log_text();
  EXPECT_FALSE(has(text, "[OSC OUT] /a")) << text;
  EXPECT_TRUE(has(text,
                  "\n[WARN] The log file holds 0 MB, its cap (ONDULA_LOG_MAX_MB): "
                  "per-message lines ([OSC OUT], [OSC IN] RECV and routes) go to the console "
                  "only from here on.\n[Backend] LFO stopped.\n"))
      << text;
}

TEST_F(LogCapture, AClosedConsoleStreamStillGivesTheFileEveryLineOnce) {
  for (const char* closed : {"2>&-", ">&-", ">&- 2>&-"}) {
    const auto child = std::make_unique<test::Child>(
        test::ChildSpec{"/bin/sh",
                        {"-c", std::string("exec \"$0\" print ") + closed, ONDULA_LOG_CHILD},
                        {{"HOME", home.path().string()}, {"ONDULA_DEBUG", std::nullopt}}});
    ASSERT_TRUE(child->wait(20s));
    EXPECT_EQ(child->exit_code(), 0) << closed;
    const std::string text = log_text();
    for (const char* piece : {"line on stdout\n", "line on stderr\n", "Ondula starting"}) {
      std::size_t n = 0;
      for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
      EXPECT_EQ(n, 1u) << closed << ": " << piece;
    }
    for (const auto& file : log_files())
      fs::remove(file);
  }
}

TEST_F(LogCapture, DebugSwitchLetsDebugRecordsThroughToConsoleAndFile) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    bool debug;
  } cases[] = {
      {{"print", "--debug"}, std::nullopt, true},
      {{"--debug", "print"}, std::nullopt, true},
      {{"print"}, "1", true},
      {{"print"}, "true", false},  // only "1" counts
      {{"print"}, "0", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(home.path() / ".ondula");
    auto child = run(c.args, {{"ONDULA_DEBUG", c.env}});
    const std::string text = log_text();
    EXPECT_EQ(has(text, "[DEBUG] child: a debug record"), c.debug) << c.env.value_or("-");
    EXPECT_EQ(has(child->err(), "[DEBUG] child: a debug record"), c.debug);
    EXPECT_TRUE(has(text, std::string("Ondula starting; debug=") + (c.debug ? "True" : "False")));
  }
}

TEST_F(LogCapture, ARequestAlreadyInTheEnvironmentIsLeftUnchanged) {
  auto child = run({"print"}, {{"ONDULA_FAULT_DUMPS", "keep"}});
  EXPECT_TRUE(has(log_text(), "grandchild fault dumps=keep\n"));
}

TEST_F(LogCapture, UnwritableLogDirectoryWarnsAndTheProgramRunsOn) {
  std::ofstream(home.path() / "not-a-dir") << "x";
  auto child = run({"print"}, {{"HOME", (home.path() / "not-a-dir").string()}});
  EXPECT_EQ(child->exit_code(), 0);
  EXPECT_TRUE(has(child->out(), "[WARN] logging setup failed: ")) << child->out();
  EXPECT_TRUE(has(child->out(), "line on stdout\n"));
  EXPECT_TRUE(has(child->err(), "line on stderr\n"));
}

TEST_F(LogCapture, UncaughtExceptionIsOneErrorRecordFromUncaughtWithItsTrace) {
  auto child = run({"throw"});
  EXPECT_EQ(child->exit_code(), 1);
  const std::vector<std::string> file = lines(log_text());
  std::size_t at = 0;
  while (at < file.size() && !has(file[at], "[ERROR] uncaught: Uncaught exception"))
    ++at;
  ASSERT_LT(at + 2, file.size()) << log_text();
  EXPECT_TRUE(std::regex_match(
      file[at], std::regex(std::string(kStamp) + R"( \[ERROR\] uncaught: Uncaught exception)")));
  EXPECT_EQ(file[at + 1], "std::runtime_error: boom from the main thread");
  EXPECT_EQ(file[at + 2], "Stack (most recent call first):");
  EXPECT_TRUE(has(child->err(), "Uncaught exception\nstd::runtime_error: boom"));
}

TEST_F(LogCapture, FatalSignalDumpsTheStackToConsoleAndFileAfterEarlierOutput) {
  auto child = run({"segv"}, {{"ASAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1"}});
  EXPECT_EQ(child->term_signal(), SIGSEGV);
  const std::string text = log_text();
  const auto before = text.find("before the fault\n");
  const auto dump = text.find("Fatal signal 11 (SIGSEGV) in thread ");
  ASSERT_NE(before, std::string::npos);
  ASSERT_NE(dump, std::string::npos) << text;
  EXPECT_LT(before, dump);
  EXPECT_TRUE(has(text.substr(dump), "Stack (most recent call first):\n"));
  // The other threads follow, the capture's own reader among them.
  EXPECT_TRUE(std::regex_search(
      text.substr(dump), std::regex(R"(\nThread \d+ "LogCapture" \(most recent call first\):\n)")))
      << text.substr(dump);
  EXPECT_TRUE(has(child->err(), "Fatal signal 11 (SIGSEGV)"));
}

}  // namespace
}  // namespace ondula
