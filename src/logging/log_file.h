#pragma once

// The log file as every writer of the process shares it: one descriptor, one lock, and the cap
// that keeps a long show from filling the disk.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/console.h"

namespace ondula {

// Bytes free on the file system of a descriptor, and its size.
struct DiskSpace {
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
};
// statvfs of the descriptor's file system; nullopt when it cannot be read.
std::optional<DiskSpace> disk_space_of(int fd);

// When per-message lines stop going to the file: once it holds `max_bytes`, or once its file
// system has less than `min_free_bytes` or `min_free_fraction` of its size free.
struct LogCap {
  static constexpr std::int64_t kDefaultMaxMb = 1024;

  std::uint64_t max_bytes = static_cast<std::uint64_t>(kDefaultMaxMb) << 20;
  std::uint64_t min_free_bytes = std::uint64_t{1} << 30;
  double min_free_fraction = 0.02;
  // How free space is read; tests stand in a full disk here.
  std::function<std::optional<DiskSpace>(int fd)> probe = disk_space_of;
};

// ONDULA_LOG_MAX_MB as megabytes: a whole number from 0 (no per-message lines in the file) up to
// 1,048,576; unset gives the default. Throws std::invalid_argument with a message naming the
// variable and the value when it is anything else.
std::int64_t log_max_mb_from_env();

// Appends to the log file (created if missing), never rotating or truncating it.
//
// Writes never block on a full disk: a write that fails is dropped (the console still has the
// line). A line cut short when the disk fills is ended with a newline before the next write, so
// it is never glued to the next line. Per-message lines stop going to the file at the cap, with
// one line in the file that says so; every other line is always written.
//
// Thread rules: any thread. `mutex_` guards every field and the writes; a leaf lock.
class LogFile {
 public:
  // Throws std::system_error when the file cannot be opened.
  LogFile(const std::filesystem::path& path, LogCap cap = {});
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes `text` in one write. Per-message text past the cap is dropped.
  void append(std::string_view text, LineKind kind);
  void close();

  // The descriptor, for the fault handler's direct writes; -1 once closed.
  int fd() const { return fd_; }
  // True once per-message lines no longer go to the file.
  bool capped() const;

 private:
  // Under mutex_: whether per-message lines may still go in; writes the notice when they stop.
  bool per_message_allowed_locked();
  void write_locked(std::string_view text);

  mutable std::mutex mutex_;
  const LogCap cap_;
  int fd_ = -1;
  std::uint64_t size_ = 0;  // bytes in the file, as far as this process knows
  bool capped_ = false;
  bool mid_line_ = false;  // a write failed part-way through a line
  // Free space is read at most this often, or after this many bytes, not per write.
  static constexpr std::chrono::seconds kDiskCheckEvery{1};
  static constexpr std::uint64_t kDiskCheckBytes = 1 << 20;
  std::optional<std::chrono::steady_clock::time_point> last_check_;
  std::uint64_t size_at_check_ = 0;
};

}  // namespace ondula
