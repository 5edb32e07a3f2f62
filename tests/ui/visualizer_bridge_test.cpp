// The visualizer bridge on both platform paths: the classic visualizer in this process, and on
// macOS a real renderer child (SDL's dummy video driver) fed by the push loop.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/backend.h"
#include "support/viz.h"
#include "ui/visualizer/bridge.h"

namespace ondula {
namespace {

using test::osc;
using test::wait_for;

// --- Classic path --------------------------------------------------------------------------

// A classic visualizer that records the calls it gets; each capability can be made to fail.
struct Recorder final : Visualizer,
                        viz::Start,
                        viz::Stop,
                        viz::RunningField,
                        viz::UpdateState,
                        viz::RequestTracksRefresh {
  std::vector<std::string>& calls;
  std::set<std::string> failing;
  explicit Recorder(std::vector<std::string>& c, std::set<std::string> f = {})
      : calls(c), failing(std::move(f)) {}
  void call(const std::string& name) {
    calls.push_back(name);
    if (failing.count(name)) throw std::runtime_error(name + " failed");
  }
  void start() override {
    running = true;
    call("start");
  }
  void stop() override { call("stop"); }
  void update_state(const VisualizerState& s) override {
    call("update_state speed=" + s.values.find("speed")->to_text());
  }
  void request_tracks_refresh() override { call("request_tracks_refresh"); }
};

struct ClassicBridge : ::testing::Test {
  Backend backend;
  std::vector<std::string> calls;
  std::set<std::string> failing;
  int constructed = 0;

  BridgeDeps recorder_class() {
    BridgeDeps deps;
    deps.platform = Platform::linux;
    deps.locate_classic = [this] {
      return ClassicVisualizerClass{.name = "Recorder",
                                    .construct = [this](Backend&) -> std::shared_ptr<Visualizer> {
                                      ++constructed;
                                      return std::make_shared<Recorder>(calls, failing);
                                    }};
    };
    return deps;
  }
};

TEST_F(ClassicBridge, OpensFeedsAndClosesTheInstance) {
  VisualizerBridge bridge(backend, nullptr, recorder_class());
  ASSERT_TRUE(bridge.classic_class());
  EXPECT_FALSE(bridge.is_open());
  bridge.poke_state({});  // closed: nothing
  bridge.refresh_tracks();
  bridge.stop();
  EXPECT_TRUE(calls.empty());

  bridge.start();
  EXPECT_TRUE(bridge.is_open());
  EXPECT_EQ(calls, (std::vector<std::string>{"start"}));
  EXPECT_EQ(backend.visualizer(), bridge.classic_instance());
  bridge.start();  // open and running: nothing
  EXPECT_EQ(constructed, 1);

  ProcSnapshot state;
  state.speed = 2.5;
  bridge.poke_state(state);
  bridge.refresh_tracks();
  EXPECT_EQ(calls.back(), "request_tracks_refresh");
  EXPECT_EQ(calls[calls.size() - 2], "update_state speed=2.5");

  auto* recorder = static_cast<Recorder*>(bridge.classic_instance().get());
  const std::shared_ptr<Visualizer> keep = bridge.classic_instance();
  calls.clear();
  bridge.stop();
  EXPECT_EQ(calls, (std::vector<std::string>{"stop"}));
  EXPECT_FALSE(recorder->running);
  EXPECT_FALSE(bridge.is_open());
  EXPECT_EQ(backend.visualizer(), nullptr);
}

TEST_F(ClassicBridge, FailuresOfTheVisualizerStayInsideTheBridge) {
  failing = {"request_tracks_refresh", "update_state speed=1.0", "stop"};
  VisualizerBridge bridge(backend, nullptr, recorder_class());
  bridge.start();
  ASSERT_TRUE(bridge.is_open());
  calls.clear();
  bridge.refresh_tracks();
  EXPECT_EQ(calls, (std::vector<std::string>{"request_tracks_refresh"}));
  bridge.poke_state(ProcSnapshot{});  // speed 1.0: its update_state fails
  calls.clear();
  auto* recorder = static_cast<Recorder*>(bridge.classic_instance().get());
  const std::shared_ptr<Visualizer> keep = bridge.classic_instance();
  bridge.stop();  // closed and forgotten despite stop failing
  EXPECT_EQ(calls, (std::vector<std::string>{"stop"}));
  EXPECT_FALSE(recorder->running);
  EXPECT_FALSE(bridge.is_open());
  EXPECT_EQ(backend.visualizer(), nullptr);
}

TEST_F(ClassicBridge, AStartThatFailsLeavesTheBridgeClosed) {
  failing = {"start"};
  VisualizerBridge bridge(backend, nullptr, recorder_class());
  EXPECT_THROW(bridge.start(), std::runtime_error);
  EXPECT_FALSE(bridge.started());
  EXPECT_FALSE(bridge.is_open());
  EXPECT_EQ(backend.visualizer(), nullptr);
}

TEST_F(ClassicBridge, WithoutAClassStartFailsWithTheMessage) {
  BridgeDeps deps;
  deps.platform = Platform::windows;
  deps.locate_classic = [] { return std::optional<ClassicVisualizerClass>(); };
  VisualizerBridge bridge(backend, nullptr, deps);
  try {
    bridge.start();
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Visualizer class not found in ui.visualizer.visualizer");
  }
  EXPECT_FALSE(bridge.started());
}

TEST_F(ClassicBridge, AVisualizerWithNoCapabilityOpensAndClosesQuietly) {
  auto plain = std::make_shared<Visualizer>();
  BridgeDeps deps;
  deps.platform = Platform::linux;
  deps.locate_classic = [&] {
    return ClassicVisualizerClass{.name = "Plain", .construct = [&](Backend&) { return plain; }};
  };
  VisualizerBridge bridge(backend, nullptr, deps);
  bridge.start();
  EXPECT_EQ(backend.visualizer(), plain);
  bridge.poke_state(ProcSnapshot{});
  bridge.refresh_tracks();
  bridge.stop();
  EXPECT_EQ(backend.visualizer(), nullptr);
}

TEST(ClassicBuild, TheBuildsOwnClassIsTheClassicVisualizer) {
  const auto cls = locate_classic_visualizer();
#if ONDULA_HAS_CLASSIC_VISUALIZER
  ASSERT_TRUE(cls);
  Backend backend;
  VisualizerBridge bridge(backend, nullptr, {.platform = Platform::linux});
  bridge.start();
  EXPECT_TRUE(bridge.is_open());
  EXPECT_NE(backend.visualizer(), nullptr);
  bridge.stop();
  EXPECT_EQ(backend.visualizer(), nullptr);
#else
  EXPECT_FALSE(cls);
  Backend backend;
  VisualizerBridge bridge(backend, nullptr, {.platform = Platform::linux});
  EXPECT_THROW(bridge.start(), std::runtime_error);
#endif
}

// --- macOS path ----------------------------------------------------------------------------

struct MacBridge : ::testing::Test {
  std::filesystem::path probe =
      std::filesystem::temp_directory_path() /
      fmt::format("ondula_bridge_probe_{}_{}", getpid(),
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Backend backend;
  QWidget root;
  std::vector<int> delays;
  int managers = 0;

  void SetUp() override {
    std::filesystem::remove(probe);
    setenv("ONDULA_RENDERER_PROBE", probe.c_str(), 1);
    backend.set_attributes({{"RED", {{osc("/r/1"), osc("/r/2")}}}, {"PAN", {{osc("/p/1")}}}});
  }
  void TearDown() override { std::filesystem::remove(probe); }

  BridgeDeps mac() {
    BridgeDeps deps;
    deps.platform = Platform::macos;
    deps.make_manager = [this] {
      ++managers;
      return std::make_unique<VisualizerProcManager>(
          RendererCommand{ONDULA_RENDERER_PROBE_EXE, {"--renderer"}});
    };
    deps.schedule = [this](int ms, QObject* context, std::function<void()> fn) {
      delays.push_back(ms);
      QTimer::singleShot(ms, context, std::move(fn));
    };
    return deps;
  }

  std::string report() const {
    std::ifstream in(probe);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(MacBridge, PushLoopFeedsTheRendererUntilStopped) {
  VisualizerBridge bridge(backend, &root, mac());
  EXPECT_FALSE(bridge.classic_class());  // not looked for on macOS
  bridge.start();
  EXPECT_TRUE(bridge.started());
  EXPECT_TRUE(bridge.is_open());
  EXPECT_TRUE(bridge.mac_ticking());
  ASSERT_TRUE(wait_for([&] { return delays.size() >= 4; }));
  EXPECT_EQ(delays[0], 120);
  EXPECT_EQ(delays[1], 33);
  EXPECT_EQ(delays[2], 33);
  EXPECT_EQ(backend.visualizer(), nullptr);  // stays empty on macOS

  bridge.stop();
  EXPECT_FALSE(bridge.started());
  EXPECT_FALSE(bridge.mac_ticking());
  EXPECT_EQ(bridge.mac_manager(), nullptr);
  // The child took the snapshots and ended on the quit command.
  EXPECT_NE(report().find("tr_agg=1 labels=RED;PAN;"), std::string::npos) << report();
  const std::size_t ticks = delays.size();
  QTest::qWait(100);
  EXPECT_EQ(delays.size(), ticks);  // the loop has ended
}

TEST_F(MacBridge, ARendererClosedByTheOperatorIsReopenedByTheNextStart) {
  VisualizerBridge bridge(backend, &root, mac());
  bridge.start();
  const pid_t first = bridge.mac_manager()->pid();
  kill(first, SIGTERM);                                          // as closing its window
  ASSERT_TRUE(wait_for([&] { return !bridge.mac_ticking(); }));  // the loop noticed and ended
  EXPECT_FALSE(bridge.is_open());
  EXPECT_TRUE(bridge.started());

  bridge.start();
  EXPECT_TRUE(bridge.is_open());
  EXPECT_NE(bridge.mac_manager()->pid(), first);
  EXPECT_EQ(managers, 2);
  EXPECT_TRUE(bridge.mac_ticking());
  bridge.stop();
}

TEST_F(MacBridge, WithoutARootWindowOnlyPokesAndRefreshesPush) {
  VisualizerBridge bridge(backend, nullptr, mac());
  bridge.start();
  QTest::qWait(200);
  EXPECT_TRUE(delays.empty());
  ProcSnapshot state;
  state.speed = 4.0;
  state.group_size = 2;
  bridge.poke_state(state);
  ASSERT_TRUE(wait_for([&] { return bridge.mac_manager()->pending_data() == 0; }));
  bridge.refresh_tracks();
  ASSERT_TRUE(wait_for([&] { return bridge.mac_manager()->pending_data() == 0; }));
  bridge.stop();
  EXPECT_NE(report().find("speed=4 group_size=2 tr_agg=1 labels=RED;PAN;"), std::string::npos)
      << report();
}

TEST_F(MacBridge, AManagerThatCannotBeMadeIsAnImportError) {
  BridgeDeps deps = mac();
  deps.make_manager = []() -> std::unique_ptr<VisualizerProcManager> {
    throw std::runtime_error("boom");
  };
  VisualizerBridge bridge(backend, &root, deps);
  try {
    bridge.start();
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "macOS visualizer bridge import error: boom");
  }
  EXPECT_FALSE(bridge.started());
  bridge.poke_state({});  // closed: nothing
}

TEST_F(MacBridge, AStoppedLoopsLeftoverTickDoesNotRunBesideTheNextOne) {
  // Timers run by hand: each scheduled tick waits in `pending` until the test runs it.
  std::vector<std::pair<int, std::function<void()>>> pending;
  BridgeDeps deps = mac();
  deps.schedule = [&](int ms, QObject*, std::function<void()> fn) {
    pending.emplace_back(ms, std::move(fn));
  };
  VisualizerBridge bridge(backend, &root, deps);
  bridge.start();
  bridge.stop();  // its first tick is still pending
  bridge.start();
  ASSERT_EQ(pending.size(), 2u);
  auto run = [&](std::size_t i) {
    auto fn = pending[i].second;
    fn();
  };
  run(0);  // the stopped loop's tick: ends quietly
  EXPECT_EQ(pending.size(), 2u);
  run(1);  // the running loop's: pushes and schedules the next in 33 ms
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[2].first, 33);
  bridge.stop();
  run(2);  // after stop: the loop ends
  EXPECT_EQ(pending.size(), 3u);
}

}  // namespace
}  // namespace ondula
