#pragma once

// Keeps the show file up to date: after a change to what the file holds, it saves the show at
// most once a second, on a thread of its own ("Autosave"), never the output's or the window's.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "core/change_hub.h"

namespace ondula {

class Backend;

class ShowAutosaver {
 public:
  struct Options {
    std::filesystem::path path;
    // The shortest time between the starts of two saves; a change after a longer quiet time is
    // saved at once.
    double min_interval_s = 1.0;
    // The time the interval is measured on; tests step a ManualClock.
    std::shared_ptr<Clock> clock = system_clock();
  };

  // Subscribes to `backend`'s changes and starts the thread. `backend` must outlive this object.
  ShowAutosaver(Backend& backend, Options options);
  // Stops the thread without a last save (flush() is the close sequence's); a save in progress
  // ends first.
  ~ShowAutosaver();
  ShowAutosaver(const ShowAutosaver&) = delete;
  ShowAutosaver& operator=(const ShowAutosaver&) = delete;

  // Saves at once what changed and is not saved yet, and waits for that save at most `timeout`.
  // True when nothing is left unsaved. Any thread but the saver's.
  bool flush(std::chrono::milliseconds timeout);

  // Saves written so far, and the hub version that the last one holds.
  std::uint64_t saves() const;
  std::uint64_t saved_version() const;
  // The hub version up to which the saver has looked at the changes; with saves() and
  // saved_version() it lets a test see that a change waits for its second.
  std::uint64_t seen_version() const;

 private:
  void run();
  // Takes what the hub holds for this saver; true when any of it is the file's. Call with mutex_.
  bool take_changes_locked();
  void save();

  Backend& backend_;
  const Options options_;
  std::unique_ptr<ChangeHub::Subscription> subscription_;

  // Guards every field below. A leaf: the hub's wake takes it only to signal, and the saver
  // releases it around the snapshot (which takes Backend's lock) and the write.
  mutable std::mutex mutex_;
  std::condition_variable cv_;       // wakes the saver: a change, a flush, the end
  std::condition_variable done_cv_;  // a save ended, for flush()
  bool woken_ = false;               // the hub has changes for this saver
  bool dirty_ = false;               // a change the file does not hold yet
  bool flush_asked_ = false;
  bool saving_ = false;
  bool stopping_ = false;
  std::optional<double> last_save_start_;  // on options_.clock
  std::uint64_t saves_ = 0;
  std::uint64_t saved_version_ = 0;
  std::uint64_t seen_version_ = 0;
  std::string last_failure_;  // said once until a save succeeds or fails otherwise

  std::thread thread_;
};

}  // namespace ondula
