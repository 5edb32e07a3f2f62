// The manager against a real renderer child (SDL's dummy video driver).
#include "viz/visualizer_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "viz/renderer_state.h"

namespace ondula {
namespace {

using Seconds = std::chrono::duration<double>;

struct Manager : ::testing::Test {
  std::filesystem::path probe =
      std::filesystem::temp_directory_path() /
      fmt::format("ondula_probe_{}_{}", getpid(),
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  VisualizerProcManager mgr{{ONDULA_RENDERER_PROBE_EXE, {"--renderer"}}};

  void SetUp() override {
    std::filesystem::remove(probe);
    setenv("ONDULA_RENDERER_PROBE", probe.c_str(), 1);
  }
  void TearDown() override {
    mgr.stop(0.5);
    std::filesystem::remove(probe);
  }

  // The child's report, written when its loop ends.
  std::string report() const {
    std::ifstream in(probe);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Waits until the child has taken every pending message.
  void wait_taken() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (mgr.pending_data() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(mgr.pending_data(), 0);
  }

  bool ended_by_itself() const {
    return mgr.exit_status() && WIFEXITED(*mgr.exit_status()) &&
           WEXITSTATUS(*mgr.exit_status()) == 0;
  }
};

VisualizerState snapshot(double speed, int group_size = 1) {
  VisualizerState s;
  s.values = {{"wave_name", "curved"}, {"speed", speed}, {"group_size", group_size}};
  return s;
}

TEST_F(Manager, StartPushAndQuitWellWithinTheLimit) {
  EXPECT_FALSE(mgr.has_process());
  const auto started = std::chrono::steady_clock::now();
  mgr.start();
  ASSERT_TRUE(mgr.is_alive());
  const pid_t pid = mgr.pid();
  mgr.start();  // running: nothing happens
  EXPECT_EQ(mgr.pid(), pid);

  mgr.push_state(snapshot(2.5, 3));
  wait_taken();
  TracksAgg agg;
  agg.tracks = {AggTrack{.label = "RED"}, AggTrack{.label = "PAN", .lut = {1, 2, 3}}};
  mgr.push_tracks_agg(agg);
  wait_taken();

  const auto t0 = std::chrono::steady_clock::now();
  mgr.stop();
  EXPECT_LT(Seconds(std::chrono::steady_clock::now() - t0).count(), 1.5);
  EXPECT_TRUE(ended_by_itself());  // the quit command, not termination
  EXPECT_FALSE(mgr.has_process());
  EXPECT_EQ(mgr.pending_data(), 0);
  const std::string r = report();
  EXPECT_NE(r.find("speed=2.5 group_size=3 tr_agg=1 labels=RED;PAN;"), std::string::npos) << r;
  // At most 60 frames per second over the child's life.
  const double lived = Seconds(std::chrono::steady_clock::now() - started).count();
  long frames = -1;
  ASSERT_EQ(std::sscanf(r.c_str(), "frames=%ld", &frames), 1) << r;
  EXPECT_GT(frames, 0);
  EXPECT_LE(frames, 60 * lived + 2);
}

TEST_F(Manager, AChildThatClosedIsReplacedByTheNextStart) {
  mgr.start();
  const pid_t first = mgr.pid();
  // Once the child has taken a message, its loop runs and SDL has its signal handlers: before
  // that a SIGTERM would simply kill it.
  mgr.push_state(snapshot(1.0));
  wait_taken();
  kill(first, SIGTERM);  // SDL turns this into the window's close request
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (mgr.is_alive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(mgr.is_alive());
  EXPECT_TRUE(ended_by_itself());
  EXPECT_TRUE(mgr.has_process());  // kept until stop or the next start
  mgr.push_state(snapshot(1.0));   // harmless while nobody reads

  mgr.start();
  EXPECT_TRUE(mgr.is_alive());
  EXPECT_NE(mgr.pid(), first);
  EXPECT_EQ(mgr.pending_data(), 0);  // new channels
  mgr.stop();
  EXPECT_TRUE(ended_by_itself());
}

TEST_F(Manager, TenPushesToABusyChildLeaveOnlyTheLastPending) {
  mgr.start();
  kill(mgr.pid(), SIGSTOP);
  for (int i = 1; i <= 10; ++i)
    mgr.push_state(snapshot(i));
  EXPECT_EQ(mgr.pending_data(), 1);
  const auto bytes = mgr.data_queue()->try_take();
  ASSERT_TRUE(bytes);
  const auto msg = decode_plain(*bytes);
  ASSERT_TRUE(msg && msg->field("speed"));
  EXPECT_EQ(msg->field("speed")->as_real(), 10.0);
  kill(mgr.pid(), SIGCONT);
}

TEST_F(Manager, BadMessagesAreIgnoredAndTheChildKeepsDrawing) {
  mgr.start();
  mgr.push_state(PlainValue(PlainList{1, "two"}));
  wait_taken();
  const std::vector<std::uint8_t> garbage = {0xFF, 0x00, 0x13};
  ASSERT_TRUE(mgr.data_queue()->try_put(garbage));
  wait_taken();
  mgr.push_state(PlainRecord{{"speed", "fast"}, {"group_size", 4}});
  wait_taken();
  mgr.push_state(snapshot(7.0, 2));
  wait_taken();
  ASSERT_TRUE(mgr.is_alive());
  mgr.stop();
  EXPECT_TRUE(ended_by_itself());
  EXPECT_NE(report().find("speed=7 group_size=2 tr_agg=0"), std::string::npos) << report();
}

TEST_F(Manager, AChildThatDoesNotAnswerIsTerminated) {
  mgr.start();
  kill(mgr.pid(), SIGSTOP);  // cannot take the quit command
  const auto t0 = std::chrono::steady_clock::now();
  mgr.stop(0.2);
  const double took = Seconds(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(took, 0.2);
  EXPECT_FALSE(mgr.has_process());
  ASSERT_TRUE(mgr.exit_status());
  EXPECT_TRUE(WIFSIGNALED(*mgr.exit_status()));
}

TEST_F(Manager, StopWithoutAChildAndPushesBeforeStartDoNothing) {
  mgr.push_state(snapshot(2.0));
  mgr.push_tracks_agg({});
  mgr.stop();
  EXPECT_FALSE(mgr.has_process());
  EXPECT_FALSE(mgr.is_alive());
}

TEST(ManagerStart, AMissingExecutableFailsTheStart) {
  VisualizerProcManager mgr({"/nonexistent/ondula", {"--renderer"}});
  try {
    mgr.start();
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "cannot run the renderer /nonexistent/ondula: No such file or directory");
  }
  EXPECT_FALSE(mgr.has_process());
}

TEST(ManagerStart, DefaultCommandIsThisProgramWithTheRendererSwitch) {
  const RendererCommand c = renderer_command_of_this_program();
  EXPECT_EQ(std::filesystem::path(c.executable).filename(), "ondula_vizproc_tests");
  EXPECT_EQ(c.args, std::vector<std::string>{"--renderer"});
}

}  // namespace
}  // namespace ondula
