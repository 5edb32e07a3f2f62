// Backend under concurrent use and with a visualizer that calls back into it. Also built with
// ThreadSanitizer (the tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/backend.h"

namespace ondula {
namespace {

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

// Reads the tracks back from Backend in each notification, as a real visualizer does; its
// refresh also fails.
class ReentrantVisualizer : public Visualizer,
                            public viz::RequestTracksRefresh,
                            public viz::SetTracksHint {
 public:
  explicit ReentrantVisualizer(Backend& b) : backend_(b) {}
  void request_tracks_refresh() override {
    calls.push_back("request");
    tracks_seen = backend_.get_visualizer_tracks().tracks.size();
    throw std::runtime_error("ignored");
  }
  void set_tracks_hint(int lanes) override {
    calls.push_back("hint " + std::to_string(lanes));
    backend_.num_channels();
  }

  std::vector<std::string> calls;
  std::size_t tracks_seen = 0;

 private:
  Backend& backend_;
};

TEST(BackendVisualizer, NotificationsCallEveryCapabilityAndMayReenter) {
  Backend b;
  auto viz = std::make_shared<ReentrantVisualizer>(b);
  b.set_visualizer(viz);
  b.set_attributes({{"A", {{osc("/a/1"), osc("/a/2")}}}});
  EXPECT_EQ(viz->calls, (std::vector<std::string>{"hint 2"}));

  viz->calls.clear();
  b.set_active_attribute("A");
  EXPECT_EQ(viz->calls, (std::vector<std::string>{"request", "hint 2"}));
  EXPECT_EQ(viz->tracks_seen, 2u);

  // A plain visualizer with no capability is simply skipped.
  b.set_visualizer(std::make_shared<Visualizer>());
  b.set_active_attribute(std::nullopt);
  b.set_visualizer(nullptr);
  b.set_active_attribute("A");
}

// A visualizer whose own thread reads Backend while the caller waits for it: this deadlocks if
// Backend calls the visualizer while holding its lock.
class ThreadedVisualizer : public Visualizer, public viz::RequestTracksRefresh {
 public:
  explicit ThreadedVisualizer(Backend& b) : backend_(b) {}
  void request_tracks_refresh() override {
    std::thread([this] { backend_.get_visualizer_tracks(); }).join();
  }

 private:
  Backend& backend_;
};

TEST(BackendVisualizer, AVisualizerThreadCanReadDuringANotification) {
  Backend b;
  b.set_attributes({{"A", {{osc("/a/1")}}}});
  b.set_visualizer(std::make_shared<ThreadedVisualizer>(b));
  b.set_active_attribute("A");
}

TEST(BackendThreads, ConcurrentReadersAndWritersSeeAConsistentStore) {
  Backend b;
  b.set_visualizer_paused(false);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};

  std::vector<std::thread> threads;
  // Writers: routing edits and parameter writes, as the UI and the OSC handlers make them.
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      b.add_attribute_target("A", "osc", {.path = "/a/" + std::to_string(i)});
      if (i % 3 == 0) b.remove_attribute_target("A", 0);
      if (i % 50 == 0) b.clear_attribute("A");
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      b.set_param_for_attr("A", "speed", 1.0 + i % 7);
      b.set_param_for_attr("A#2", "amp", i % 255);
      b.set_active_attribute(i % 2 ? "A" : "B");
      b.set_visualizer_paused(i % 2 == 0);
    }
  });
  // Readers: publishing, the visualizer and the panels.
  threads.emplace_back([&] {
    while (!stop) {
      try {
        for (const auto& g : b.get_attributes()) {
          const auto values = b.eval_group_values01_by_index(g.name, b.viz_now());
          for (double v : values) {
            if (v < 0.0 || v > 1.0) ++failures;
          }
        }
      } catch (...) {
        ++failures;
      }
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      const TrackSet set = b.get_visualizer_tracks();
      for (const auto& t : set.tracks) {
        if (t.lanes < 1) ++failures;
      }
      const auto map = b.get_attributes();
      for (const auto& g : map) {
        for (std::size_t i = 0; i < g.targets.size(); ++i) {
          if (g.targets[i].uid != g.name + "#" + std::to_string(i + 1)) ++failures;
        }
      }
    }
  });
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(failures.load(), 0);
}

// The global setters, lane changes and start/stop race the running engine loop, whose frames land
// in Backend while readers take them out. Under ThreadSanitizer this shows every engine field and
// the frame hand-over are shared safely.
TEST(BackendThreads, SettersRaceTheRunningEngine) {
  Backend b;
  b.set_attributes({{"A", {{osc("/a/1"), osc("/a/2"), osc("/a/3")}}}});
  b.start();
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      b.set_speed(0.5 + i % 5);
      b.set_amp(i % 128);
      b.set_offset(127.5);
      b.set_wave(i % 2 ? "linear" : "curved");
      b.set_env_high(i % 3 / 3.0);
      b.set_noiser_enabled(i % 4 == 0);
      b.set_noiser_depth(0.3);
      b.set_phase_spread(i % 2);
      b.set_phase_offset_deg(i);
      b.set_group_size(1 + i % 4);
      b.set_async(i % 2);
      b.set_group_mode(i % 2 ? "all" : "odd");
      if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      b.add_attribute_target("B", "osc", {.path = "/b/" + std::to_string(i)});
      if (i % 10 == 0) b.clear_attribute("B");
      if (i % 25 == 0) {
        b.stop();
        b.start();
      }
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      for (double v : b.get_programmer_values01()) {
        if (v < 0.0 || v > 1.0) ++failures;
      }
      if (b.last_frame().size() != 512u) ++failures;
      const double mean = b.current_value();
      if (mean < 0.0 || mean > 255.0) ++failures;
      if (auto e = b.engine()) {
        e->last_frame_time();
        e->last_group_levels();
        e->wave_fn()(0.1, 1.0, 127.5, 127.5, 0.0);
      }
    }
  });
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  b.stop();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace ondula
