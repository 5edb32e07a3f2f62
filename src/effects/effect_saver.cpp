#include "effects/effect_saver.h"

#include <fmt/format.h>
#include <pthread.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <nlohmann/json.hpp>

#include "base/console.h"
#include "base/text.h"
#include "effects/catalog.h"

namespace ondula {
namespace fs = std::filesystem;

EffectSaver::~EffectSaver() {
  finish(kCloseWait);
}

bool EffectSaver::busy() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool EffectSaver::start(std::string name, fs::path path, Json effect, std::uint64_t max_bytes) {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  if (thread_.joinable()) thread_.join();  // done: running_ is false
  cancel_.store(false);
  running_ = true;
  try {
    thread_ = std::thread([this, name = std::move(name), path = std::move(path),
                           effect = std::move(effect), max_bytes]() mutable {
      ::pthread_setname_np(::pthread_self(), "EffectSave");
      // Every line of a remote save is one its sender caused.
      const PerMessageScope per_message;
      run(name, path, std::move(effect), max_bytes);
#ifdef __GLIBC__
      // The look's capture and text took tens of MB in small pieces, across the arenas of the
      // threads that made them; given back, a save every 30 s leaves the resident size flat.
      ::malloc_trim(0);
#endif
      std::lock_guard done_lock(mutex_);
      running_ = false;
      done_.notify_all();
    });
  } catch (...) {
    running_ = false;
    throw;
  }
  return true;
}

void EffectSaver::run(const std::string& name, const fs::path& path, Json effect,
                      std::uint64_t max_bytes) {
  try {
    std::string text = write_effect_json(effect, &cancel_);
    effect = Json();  // no longer needed while the text is written
    if (text.size() > max_bytes) {
      preset_log(fmt::format(
          "Refused remote save_effect of {}: {} bytes, more than {} (ONDULA_MAX_EFFECT_MB); "
          "nothing written",
          remote_text(name), text.size(), max_bytes));
      return;
    }
    write_file_atomically(path, text, &cancel_);
    preset_log(fmt::format("Saved preset '{}' → {}", name, path.string()));
  } catch (const SaveCancelled&) {
    preset_log(
        fmt::format("Save of '{}' cancelled at close; {} is as it was", name, path.string()));
  } catch (const std::exception& e) {
    preset_log(fmt::format("Failed to save preset '{}' → {}", name, path.string()));
    preset_diagnostic(fmt::format("Save of '{}' failed", name), e.what());
  }
}

void EffectSaver::finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!done_.wait_for(lock, limit, [&] { return !running_; })) cancel_.store(true);
  done_.wait(lock, [&] { return !running_; });  // cancelled, it stops at its next step
  if (thread_.joinable()) thread_.join();
}

}  // namespace ondula
