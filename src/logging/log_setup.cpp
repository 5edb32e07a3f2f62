/*
 * Sets up process-wide logging on spdlog and the console capture. get_logger creates named loggers
 * on standard error that share one formatter, configured once under logger_mutex before the first
 * logger is made. install_global_logging chooses the log path and installs, in order, the capture,
 * the exit flush, the level, the terminate handler and the fault dumps. Because the loggers write
 * to standard error, their records reach the log file through the capture's stderr pipe.
 * log_uncaught turns an exception into an ERROR record with a demangled backtrace.
 */
#include "logging/log_setup.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pwd.h>
#include <signal.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "base/env.h"
#include "logging/fault_dumps.h"
#include "logging/log_capture.h"

namespace ondula {
namespace {

// --- Record layout ------------------------------------------------------------------------------

std::string_view level_name(spdlog::level::level_enum level) {
  // trace and debug both print DEBUG. off and n_levels are not record levels and fall through to
  // NOTSET.
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "CRITICAL";
    case spdlog::level::off:
    case spdlog::level::n_levels:
      break;
  }
  return "NOTSET";
}

// The packaged spdlog ignores SPDLOG_LEVEL_NAMES, so the upper-case names come from a flag.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Supplies the text of the '*' flag in the pattern.
    const std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    // The flag holds no state, so a fresh instance is a complete copy for the pattern formatter.
    return std::make_unique<LevelNameFlag>();
  }
};

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return spdlog::level::debug;
    case LogLevel::info:
      return spdlog::level::info;
    case LogLevel::warning:
      return spdlog::level::warn;
    case LogLevel::error:
      return spdlog::level::err;
    case LogLevel::critical:
      return spdlog::level::critical;
  }
  // Reached only for a value outside the enumerators.
  return spdlog::level::info;
}

// Guards logger creation and the one-time formatter set-up. A leaf lock.
std::mutex& logger_mutex() {
  static std::mutex m;
  return m;
}

void configure_facility_locked() {
  // done is guarded by logger_mutex, which every caller holds.
  static bool done = false;
  if (done) return;
  done = true;
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e [%*] %n: %v");
  spdlog::set_formatter(std::move(formatter));
  spdlog::set_level(spdlog::level::info);
  // A trace threshold flushes after every record, so no record waits in spdlog's buffer when the
  // capture drains.
  spdlog::flush_on(spdlog::level::trace);
}

// --- Uncaught exceptions ------------------------------------------------------------------------

std::string demangle(const char* name) {
  int status = 0;
  // The result is malloc'd and freed below. On failure the mangled name is returned unchanged.
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string result(out);
  std::free(out);
  return result;
}

// One frame of backtrace_symbols ("binary(mangled+0x12) [0x...]") with the name demangled.
std::string readable_frame(const char* symbol) {
  std::string text(symbol);
  const auto open = text.find('(');
  const auto plus = text.find('+', open == std::string::npos ? 0 : open);
  // Example: "app(_ZN6ondula3fooEv+0x12) [0x4005]" has its name between '(' and '+' demangled and
  // put back. "app(+0x12)" or a frame without '(' or '+' is returned as it is.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  return text.substr(0, open + 1) + demangle(mangled.c_str()) + text.substr(plus);
}

// Logs the active exception, or says there was none, and flushes spdlog and the capture so the
// record reaches the file. It then exits through _Exit, which skips atexit handlers.
[[noreturn]] void on_terminate() {
  if (std::exception_ptr error = std::current_exception()) {
    log_uncaught(error);
  } else {
    get_logger("uncaught")->error("Uncaught exception\nterminate called without an exception");
  }
  flush_log_capture();
  std::_Exit(1);
}

}  // namespace

// --- Paths --------------------------------------------------------------------------------------

std::filesystem::path log_dir(Platform platform) {
  std::filesystem::path home;
  // A non-empty HOME wins; otherwise the password database's entry is used; with neither, the
  // function throws.
  if (auto h = get_env("HOME"); h && !h->empty()) {
    home = *h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  } else {
    throw std::runtime_error("cannot determine the home directory");
  }
  const std::filesystem::path dir = platform == Platform::macos
                                        ? home / "Library" / "Logs" / "Ondula"
                                        : home / ".ondula" / "logs";
  // Throws filesystem_error when a component of the path is a plain file.
  std::filesystem::create_directories(dir);
  return dir;
}

std::string log_file_name(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char buf[64];
  std::strftime(buf, sizeof(buf), "ondula-%Y%m%d-%H%M%S.log", &local);
  return buf;
}

// --- Installation -------------------------------------------------------------------------------

std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
  std::lock_guard lock(logger_mutex());
  configure_facility_locked();
  // A registered name returns the same logger. Otherwise stderr_logger_mt registers a new one that
  // writes to standard error.
  if (auto existing = spdlog::get(name)) return existing;
  return spdlog::stderr_logger_mt(name);
}

std::string install_global_logging(LogLevel level, Platform platform, LogCap cap) {
  // Later calls change nothing, not even the level.
  if (Capture* existing = Capture::installed()) return existing->path();
  const std::filesystem::path path = log_dir(platform) / log_file_name(std::time(nullptr));
  ::signal(SIGPIPE, SIG_IGN);  // a console that went away must not end the process
  Capture& capture = Capture::install(path, std::move(cap));

  // The facility exists before the exit hook is registered, so the hook runs before it is torn
  // down.
  get_logger("log_setup");
  std::atexit(flush_log_capture);
  spdlog::set_level(to_spdlog(level));
  get_logger("log_setup")->info("Logging to {}", path.string());
  // Stdout and stderr travel through separate pipes: drain now, so this record leads the file.
  capture.flush();

  // Installed after the capture, so the uncaught-exception record and the dumps go through it.
  std::set_terminate(on_terminate);
  install_fault_dumps();
  // Set in this process's environment so child processes started later inherit it.
  set_env_default(kFaultDumpEnv, "1");
  return path.string();
}

void flush_log_capture() {
  // spdlog first, then the stdio buffers, so all their bytes are in the pipes before the capture
  // drains them.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  if (Capture* capture = Capture::installed()) capture->flush();
}

void log_uncaught(std::exception_ptr error) {
  std::string trace;
  try {
    // Rethrowing is the way to reach the object. __cxa_current_exception_type gives the dynamic
    // type inside each handler.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    trace = (type != nullptr ? demangle(type->name()) : std::string("exception")) + ": " + e.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    trace = type != nullptr ? demangle(type->name()) : std::string("unknown exception");
  }
  trace += "\nStack (most recent call first):";
  void* frames[64];
  // At most 64 frames of the calling thread as it is now; for on_terminate that is inside the
  // terminate handler. backtrace_symbols returns one malloc'd block, freed once.
  const int n = ::backtrace(frames, 64);
  if (char** symbols = ::backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i)
      trace += "\n  " + readable_frame(symbols[i]);
    std::free(symbols);
  }
  get_logger("uncaught")->error("Uncaught exception\n{}", trace);
}

}  // namespace ondula
