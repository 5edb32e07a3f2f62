#pragma once

// The console capture: standard output and standard error are replaced at the file-descriptor
// level by pipes that one reader thread drains into a Tee each, so every line reaches the console
// and the log file, also lines written by C libraries and child processes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/console.h"
#include "logging/log_file.h"

namespace ondula {

// Duplicates what is written to it onto a console descriptor and the log file (opened for
// appending, shared with the other Tee). The console gets each write at once; the file gets
// completed lines (line-buffered), the rest on flush. A failure on one side never stops the other.
class Tee {
 public:
  // Opens the file; throws std::system_error when it cannot. `console_fd` is not owned.
  Tee(int console_fd, const std::filesystem::path& log_file);
  Tee(int console_fd, std::shared_ptr<LogFile> log_file);
  ~Tee();
  Tee(const Tee&) = delete;
  Tee& operator=(const Tee&) = delete;

  // What a descriptor writer wrote, in any pieces: console first, then file, each failure
  // ignored. Returns text.size().
  std::size_t write(std::string_view text);
  // Whole lines of this program's own (console_line): to the console, and to the file at once,
  // ahead of any unfinished line a descriptor writer has left, subject to the file's cap.
  void write_lines(std::string_view text, LineKind kind);
  void flush();
  // Closes the file (the pending partial line is written first); the console stays open.
  void close();

  int file_fd() const { return file_ ? file_->fd() : -1; }

 private:
  void write_console(const char* data, std::size_t size);

  // Held around both writes of one call, so the pieces of one write are never split by another
  // thread's write. Taken before the log file's lock.
  std::mutex mutex_;
  const int console_fd_;
  // Console is a pipe or socket: write it in PIPE_BUF pieces, each after a readiness check, so a
  // console nobody reads cannot stall the file side.
  bool console_is_stream_ = false;
  bool console_stalled_ = false;
  std::shared_ptr<LogFile> file_;  // null once closed
  std::string pending_;            // the file's unfinished line
};

// The installed capture: a Tee for each of stdout and stderr, fed by one reader thread from the
// pipes that now stand on descriptors 1 and 2. Installed once per process and never destroyed: its
// reader serves until the process ends.
class Capture {
 public:
  // Takes over stdout and stderr with the log file `path`; throws std::system_error when a
  // descriptor, a pipe or the file cannot be made. Later calls return the first capture. Console
  // lines of this program (console_line) then go straight to the real console and the file.
  static Capture& install(const std::filesystem::path& path, LogCap cap = {});
  // The installed capture, or nullptr. Safe in a signal handler.
  static Capture* installed();

  const std::string& path() const { return path_text_; }

  // Waits (at most about a second) until the reader has drained everything written so far.
  void flush();

  // For the fault handler (async-signal-safe): is the calling thread the reader?
  bool on_reader_thread() const;
  // For the fault handler: waits until the pipes are empty and the reader is idle, at most ~1 s.
  void wait_drained_from_signal() const;
  // The original standard error and the log file, which the reader itself writes to directly.
  int console_err_fd() const { return console_[1]; }
  int file_err_fd() const { return tee_[1]->file_fd(); }

 private:
  Capture(const std::filesystem::path& path, LogCap cap);
  void run();
  // Reads everything available on side i; false at end of file.
  bool drain(int i);

  const std::string path_text_;
  int console_[2] = {-1, -1};
  std::unique_ptr<Tee> tee_[2];
  std::unique_ptr<ConsoleSink> sink_;  // console_line's way to tee_[0]
  int read_[2] = {-1, -1};
  int write_[2] = {-1, -1};
  int wake_[2] = {-1, -1};
  std::thread reader_;
  std::atomic<long> reader_tid_{0};
  std::atomic<bool> busy_{false};

  // Guards requested_ and served_. A leaf lock; the reader takes it only briefly.
  std::mutex flush_mutex_;
  std::condition_variable flushed_cv_;
  std::uint64_t requested_ = 0;
  std::uint64_t served_ = 0;
};

}  // namespace ondula
