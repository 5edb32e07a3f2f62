#include "effects/autosave.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>

#include "base/console.h"
#include "core/backend.h"
#include "effects/show_file.h"

namespace ondula {

ShowAutosaver::ShowAutosaver(Backend& backend, Options options)
    : backend_(backend), options_(std::move(options)) {
  subscription_ = backend_.changes().subscribe([this] {
    // The hub's thread only signals: the saver takes the changes on its own.
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  });
  thread_ = std::thread([this] { run(); });
}

ShowAutosaver::~ShowAutosaver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
  // Only once the thread that takes from it has gone; this waits for a wake in progress, which
  // touches nothing but the lock and the flag.
  subscription_.reset();
}

bool ShowAutosaver::take_changes_locked() {
  bool held = false;
  for (const Change& change : subscription_->take()) {
    seen_version_ = std::max(seen_version_, change.version);
    // A restore writes what the file already holds.
    if (change.origin != ChangeOrigin::restore && show_file_holds(change.address)) held = true;
  }
  return held;
}

bool ShowAutosaver::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Changes the hub holds and has not woken the saver for yet count too.
  if (take_changes_locked()) dirty_ = true;
  if (!dirty_ && !saving_) return true;
  flush_asked_ = true;
  cv_.notify_all();
  return done_cv_.wait_for(lock, timeout, [this] { return !dirty_ && !saving_; });
}

std::uint64_t ShowAutosaver::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

std::uint64_t ShowAutosaver::saved_version() const {
  std::lock_guard lock(mutex_);
  return saved_version_;
}

std::uint64_t ShowAutosaver::seen_version() const {
  std::lock_guard lock(mutex_);
  return seen_version_;
}

void ShowAutosaver::run() {
  ::pthread_setname_np(::pthread_self(), "Autosave");  // as ps and top show it
  std::unique_lock lock(mutex_);
  for (;;) {
    if (woken_) {
      woken_ = false;
      if (take_changes_locked()) dirty_ = true;
    }
    if (stopping_) return;
    if (!dirty_) {
      if (flush_asked_) {
        flush_asked_ = false;
        done_cv_.notify_all();
      }
      cv_.wait(lock, [this] { return woken_ || stopping_ || flush_asked_; });
      continue;
    }
    const double now = options_.clock->monotonic();
    const double due = last_save_start_ ? *last_save_start_ + options_.min_interval_s : now;
    if (now < due && !flush_asked_) {
      // Polled, at least ten times a second: a test's clock moves without waking anyone.
      const double wait_s = std::min(due - now, 0.1);
      cv_.wait_for(lock, std::chrono::duration<double>(wait_s));
      continue;
    }
    dirty_ = false;
    flush_asked_ = false;
    saving_ = true;
    last_save_start_ = now;
    lock.unlock();
    save();
    lock.lock();
    saving_ = false;
    done_cv_.notify_all();
  }
}

void ShowAutosaver::save() {
  // Backend's lock is held only while the show is copied; the text and the disk come after.
  const ShowState show = backend_.show_state();
  std::string failure;
  try {
    save_show_file(options_.path, show);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  bool say = false;
  {
    std::lock_guard lock(mutex_);
    if (failure.empty()) {
      ++saves_;
      saved_version_ = show.version;
      last_failure_.clear();
    } else {
      // Still unsaved: tried again a second later, said once while it fails the same way.
      dirty_ = true;
      say = failure != last_failure_;
      last_failure_ = failure;
    }
  }
  if (say) console_line(fmt::format("[WARN] show.json: cannot save the show: {}", failure));
}

}  // namespace ondula
