// The autosaver: a change is saved at once after a quiet second, changes within the second wait
// for it (the clock is a test's, so nothing here depends on how fast the machine is), a flush
// saves at once, and changes the file does not hold save nothing.
#include "effects/autosave.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/backend.h"
#include "effects/show_file.h"
#include "support/effects_fixture.h"

namespace ondula {
namespace {

using namespace std::chrono_literals;
using testing_support::Lines;
using testing_support::read_file;
using testing_support::TempDir;

// Waits for `done`, up to a time-out far beyond any machine's pace.
bool eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class Autosave : public ::testing::Test {
 protected:
  double saved_speed() { return Json::parse(read_file(file))["generator"]["speed"].get<double>(); }
  // The saver has looked at every change made so far.
  bool seen_all() { return saver->seen_version() >= backend.state_version(); }

  TempDir tmp;
  std::filesystem::path file = tmp.path() / "ondula" / "show.json";
  Backend backend;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<ShowAutosaver> saver = std::make_unique<ShowAutosaver>(
      backend, ShowAutosaver::Options{.path = file, .min_interval_s = 1.0, .clock = clock});
};

TEST_F(Autosave, AtMostOneSaveASecondAndTheLastChangeIsSavedWhenItComes) {
  backend.set_speed(2.0);
  ASSERT_TRUE(eventually([&] { return saver->saves() == 1; }));  // the first change: at once
  EXPECT_EQ(saved_speed(), 2.0);

  backend.set_speed(3.0);
  backend.set_speed(4.0);
  ASSERT_TRUE(eventually([&] { return seen_all(); }));
  // Within the second of the last save the clock has not moved on: nothing more is written.
  EXPECT_EQ(saver->saves(), 1u);
  EXPECT_EQ(saved_speed(), 2.0);

  clock->advance(0.5);
  backend.set_speed(5.0);
  ASSERT_TRUE(eventually([&] { return seen_all(); }));
  EXPECT_EQ(saver->saves(), 1u);

  clock->advance(0.5);  // a second after the first save: one save holds all three changes
  ASSERT_TRUE(eventually([&] { return saver->saves() == 2; }));
  EXPECT_EQ(saved_speed(), 5.0);
  EXPECT_EQ(saver->saved_version(), backend.state_version());
}

TEST_F(Autosave, AFlushSavesAtOnceAndChangesTheFileDoesNotHoldSaveNothing) {
  backend.set_speed(2.0);
  ASSERT_TRUE(eventually([&] { return saver->saves() == 1; }));

  // The close sequence: what is unsaved goes now, whatever the second says.
  backend.set_param_for_attr("DIMMER", "amp", 10.0);
  backend.set_speed(6.0);
  EXPECT_TRUE(saver->flush(2s));
  EXPECT_EQ(saver->saves(), 2u);
  EXPECT_EQ(saved_speed(), 6.0);
  EXPECT_TRUE(saver->flush(2s));  // nothing left: no save
  EXPECT_EQ(saver->saves(), 2u);

  // Start and stop, and the remote status, are no part of the show.
  clock->advance(5.0);
  backend.set_visualizer_paused(false);
  backend.set_visualizer_paused(true);
  ASSERT_TRUE(eventually([&] { return seen_all(); }));
  EXPECT_TRUE(saver->flush(2s));
  EXPECT_EQ(saver->saves(), 2u);
}

TEST_F(Autosave, ASaveThatFailsIsSaidOnceAndTriedAgain) {
  Lines lines;
  // Its folder cannot be made: a file stands where it should be.
  testing_support::write_file(tmp.path() / "ondula", "not a folder");
  backend.set_speed(2.0);
  EXPECT_FALSE(saver->flush(100ms));
  clock->advance(1.0);
  backend.set_speed(3.0);
  EXPECT_FALSE(saver->flush(100ms));
  ASSERT_TRUE(eventually([&] { return !lines.all().empty(); }));
  std::size_t said = 0;
  for (const std::string& line : lines.all())
    said += line.starts_with("[WARN] show.json: cannot save the show: ") ? 1 : 0;
  EXPECT_EQ(said, 1u);

  std::filesystem::remove(tmp.path() / "ondula");
  clock->advance(1.0);
  EXPECT_TRUE(saver->flush(20s));
  EXPECT_EQ(saved_speed(), 3.0);
}

}  // namespace
}  // namespace ondula
