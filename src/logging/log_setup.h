#pragma once

// Log files and console capture. Every console line and every log record lands on the console
// and in a per-user log file, one file per start of the program (the capture: log_capture.h), an
// uncaught exception becomes a log record, and fatal signals dump the stacks (fault_dumps.h).

#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "base/platform.h"
#include "logging/log_file.h"

namespace spdlog {
class logger;
}

namespace ondula {

enum class LogLevel { debug, info, warning, error, critical };

// ~/Library/Logs/Ondula on macOS, ~/.ondula/logs elsewhere; created with its parents. Throws
// std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path log_dir(Platform platform = build_platform());

// "ondula-YYYYMMDD-HHMMSS.log" for the local time `when`.
std::string log_file_name(std::time_t when);

// Installs the capture once per process and returns the log file's path (later calls return the
// same path). Throws when the directory or the file cannot be made; the process then keeps
// printing to the console only. Also: records of `get_logger` loggers go to the captured standard
// error with the threshold `level`; "Logging to {path}" is logged; an uncaught exception is
// logged with the source "uncaught"; fatal signals dump a stack; and child processes started
// later are asked, through kFaultDumpEnv, to install the same dumps. Per-message console lines
// stop going to the file at `cap` (log_file.h).
std::string install_global_logging(LogLevel level, Platform platform = build_platform(),
                                   LogCap cap = {});

// The named logger of the logging facility. Its records read
// "2025-01-31 23:59:59,042 [INFO] name: message" and go to standard error.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// Makes everything written to stdout and stderr so far reach console and file (drains the capture
// pipes, then writes pending partial lines). No-op when the capture is not installed.
void flush_log_capture();

// Logs `error` at ERROR with the source "uncaught": "Uncaught exception", its type and message,
// and the stack of the calling thread.
void log_uncaught(std::exception_ptr error);

}  // namespace ondula
