#pragma once

// Writing a look off the thread that asked for it: a remote save must not hold a remote-control
// worker, the library's lock or the close sequence while a large look is written out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "effects/json.h"

namespace ondula {

// One save at a time on a thread of its own: the effect is turned into its file's text there,
// checked against a size limit and written through a temporary file and a rename, so the old
// file stays whole until the new one is complete. Says what became of it in one line.
//
// Thread rules: any thread may call any operation. `mutex_` guards running_ and thread_; it is a
// leaf, never held while the save works or prints.
class EffectSaver {
 public:
  // How long the close sequence waits for a save before it gives up on it.
  static constexpr std::chrono::seconds kCloseWait{2};

  EffectSaver() = default;
  // finish(kCloseWait).
  ~EffectSaver();
  EffectSaver(const EffectSaver&) = delete;
  EffectSaver& operator=(const EffectSaver&) = delete;

  // Starts writing `effect` as look `name` to `path`, refused when its text is longer than
  // `max_bytes`; false, and nothing started, while another save runs.
  bool start(std::string name, std::filesystem::path path, Json effect, std::uint64_t max_bytes);
  bool busy() const;
  // Waits up to `limit` for the save in progress, then cancels it (its temporary file goes, the
  // old file stays as it was) and joins its thread. Returns at once without one.
  void finish(std::chrono::milliseconds limit);

 private:
  void run(const std::string& name, const std::filesystem::path& path, Json effect,
           std::uint64_t max_bytes);

  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool running_ = false;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
};

}  // namespace ondula
