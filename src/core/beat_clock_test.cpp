// The beat clock behind Link, stepped with a ManualClock and never enabled: Link off is the same
// timeline running here alone.
#include "core/beat_clock.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace ondula {
namespace {

struct BeatClockFixture : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(500.0);
  std::unique_ptr<BeatClock> beats = make_link_beat_clock(clock);

  double beat_now() const { return beats->capture(clock->monotonic()).beat; }
};

TEST_F(BeatClockFixture, TheBeatRunsAtTheTempoFromZero) {
  EXPECT_FALSE(beats->link_enabled());
  EXPECT_EQ(beats->link_peers(), 0u);
  const BeatTimeline at_start = beats->capture(clock->monotonic());
  EXPECT_DOUBLE_EQ(at_start.bpm, 120.0);
  EXPECT_NEAR(at_start.beat, 0.0, 1e-6);
  clock->advance(2.25);
  EXPECT_NEAR(beat_now(), 4.5, 1e-6);
  // A capture describes the line it was taken on, before and after its instant.
  const BeatTimeline now = beats->capture(clock->monotonic());
  EXPECT_NEAR(now.beat_at(now.at + 0.5), 5.5, 1e-6);
  EXPECT_NEAR(now.beat_at(now.at - 0.5), 3.5, 1e-6);
}

TEST_F(BeatClockFixture, ATempoChangeKeepsTheBeatWhereItIs) {
  clock->advance(1.3);
  const double before = beat_now();
  beats->set_tempo(90.0, clock->monotonic());
  EXPECT_NEAR(beat_now(), before, 1e-5);
  EXPECT_DOUBLE_EQ(beats->capture(clock->monotonic()).bpm, 90.0);
  clock->advance(2.0);
  EXPECT_NEAR(beat_now(), before + 3.0, 1e-5);  // 2 s at 1.5 beats per second
  // Link's own thread takes the change up as well; the beat stays put when it has.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NEAR(beat_now(), before + 3.0, 1e-5);
}

TEST_F(BeatClockFixture, AligningPutsTheNearestWholeBeatAtTheInstant) {
  for (double step : {0.1, 0.2, 0.35}) {  // 0.2, 0.4, 0.7 beats past a whole one
    SCOPED_TRACE(step);
    clock->advance(1.0 + step);
    const double before = beat_now();
    beats->align_beat(clock->monotonic());
    const double after = beat_now();
    EXPECT_NEAR(after, std::round(before), 1e-5);
    EXPECT_LE(std::abs(after - before), 0.5 + 1e-6);
  }
}

// Link applies a change on its own thread and then writes its view back over the one read here;
// a change made just before must not come back over a later one.
TEST_F(BeatClockFixture, BackToBackChangesReadBackAtOnce) {
  for (int i = 0; i < 2000; ++i) {
    const double bpm = i % 2 ? 128.0 : 96.0;
    beats->set_tempo(bpm, clock->monotonic());
    ASSERT_EQ(beats->capture(clock->monotonic()).bpm, bpm) << "change " << i;
  }
}

TEST_F(BeatClockFixture, TheListenerHearsTempoChangesOnLinksThread) {
  std::mutex m;
  std::condition_variable changed;
  double heard = 0.0;
  beats->set_listener({.tempo = [&](double bpm) {
    std::lock_guard lock(m);
    heard = bpm;
    changed.notify_all();
  }});
  beats->set_tempo(128.0, clock->monotonic());
  std::unique_lock lock(m);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return heard == 128.0; }));
  lock.unlock();
  beats->set_listener({});  // returns once no call is in progress
}

// The sockets this process has open.
int open_sockets() {
  int n = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return -1;
  while (const dirent* e = ::readdir(fds)) {
    char target[64];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<std::size_t>(len)).starts_with("socket:")) ++n;
  }
  ::closedir(fds);
  return n;
}

TEST(BeatClockOff, ALinkThatIsNotEnabledOpensNoSocket) {
  const int before = open_sockets();
  ASSERT_GE(before, 0);
  auto clock = std::make_shared<ManualClock>();
  auto beats = make_link_beat_clock(clock);
  beats->set_tempo(140.0, clock->monotonic());
  beats->align_beat(clock->monotonic());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // Link's thread has run
  EXPECT_EQ(open_sockets(), before);
}

}  // namespace
}  // namespace ondula
