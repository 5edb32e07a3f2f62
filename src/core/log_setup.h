#pragma once

// Log files and console capture. Every console line and every log record lands on the console
// and in a per-user log file, one file per start of the program. Standard output and standard
// error are captured at the file-descriptor level (pipes drained by one reader thread), so lines
// written by C libraries and child processes land too.

#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/platform.h"

namespace spdlog {
class logger;
}

namespace ondula {

enum class LogLevel { debug, info, warning, error, critical };

// ~/Library/Logs/Ondula on macOS, ~/.ondula/logs elsewhere; created with its parents. Throws
// std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path _log_dir(Platform platform = build_platform());

// "ondula-YYYYMMDD-HHMMSS.log" for the local time `when`.
std::string log_file_name(std::time_t when);

// Duplicates what is written to it onto a console descriptor and its own handle on the log file
// (opened for appending). The console gets each write at once; the file gets completed lines
// (line-buffered), the rest on flush. A failure on one side never stops the other.
class Tee {
 public:
  // Opens the file; throws std::system_error when it cannot. `console_fd` is not owned.
  Tee(int console_fd, const std::filesystem::path& log_file);
  ~Tee();
  Tee(const Tee&) = delete;
  Tee& operator=(const Tee&) = delete;

  // Console first, then file, each failure ignored. Returns text.size().
  std::size_t write(std::string_view text);
  void flush();
  // Closes the file (the pending partial line is written first); the console stays open.
  void close();

  int console_fd() const { return console_fd_; }
  int file_fd() const { return file_fd_; }

 private:
  void write_console(const char* data, std::size_t size);

  // Held around both writes of one call, so the pieces of one write are never split by another
  // thread's write. A leaf lock.
  std::mutex mutex_;
  const int console_fd_;
  // Console is a pipe or socket: write it in PIPE_BUF pieces, each after a readiness check, so a
  // console nobody reads cannot stall the file side.
  bool console_is_stream_ = false;
  bool console_stalled_ = false;
  int file_fd_ = -1;
  std::string pending_;  // the file's unfinished line
};

// Installs the capture once per process and returns the log file's path (later calls return the
// same path). Throws when the directory or the file cannot be made; the process then keeps
// printing to the console only. Also: records of `get_logger` loggers go to the captured standard
// error with the threshold `level`; "Logging to {path}" is logged; an uncaught exception is
// logged with the source "uncaught"; fatal signals dump a stack; and child processes started
// later are asked, through FAULT_DUMP_ENV, to install the same dumps.
std::string install_global_logging(LogLevel level, Platform platform = build_platform());

// The named logger of the logging facility. Its records read
// "2025-01-31 23:59:59,042 [INFO] name: message" and go to standard error.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// Makes everything written to stdout and stderr so far reach console and file (drains the capture
// pipes, then writes pending partial lines). No-op when the capture is not installed.
void flush_log_capture();

// Logs `error` at ERROR with the source "uncaught": "Uncaught exception", its type and message,
// and the stack of the calling thread.
void log_uncaught(std::exception_ptr error);

// The environment variable through which a process asks its children for fault dumps.
inline constexpr const char* FAULT_DUMP_ENV = "ONDULA_FAULT_DUMPS";

// On SIGSEGV, SIGFPE, SIGABRT, SIGBUS and SIGILL: flush the capture, write the signal and the
// faulting thread's stack to standard error, then the stack of every other thread (each asked
// with the signal SIGRTMIN + 5), then end the process with the signal. Returns false when a
// handler could not be installed.
bool install_fault_dumps();

// Installs the fault dumps when FAULT_DUMP_ENV asks for them (a child started by this program).
void install_fault_dumps_if_requested();

}  // namespace ondula
