#include "core/log_setup.h"

#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/env.h"

namespace ondula {
namespace {

// --- Record layout ------------------------------------------------------------------------------

std::string_view level_name(spdlog::level::level_enum level) {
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
    const std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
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
  return spdlog::level::info;
}

// Guards logger creation and the one-time formatter set-up. A leaf lock.
std::mutex& logger_mutex() {
  static std::mutex m;
  return m;
}

void configure_facility_locked() {
  static bool done = false;
  if (done) return;
  done = true;
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e [%*] %n: %v");
  spdlog::set_formatter(std::move(formatter));
  spdlog::set_level(spdlog::level::info);
  spdlog::flush_on(spdlog::level::trace);
}

// --- Low-level writes (also used from the fault handler: async-signal-safe only) ---------------

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void write_text(int fd, const char* text) {
  write_all(fd, text, std::strlen(text));
}

void write_decimal(int fd, long value) {
  char buf[24];
  int i = sizeof(buf);
  const bool negative = value < 0;
  unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : value;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && i > 1);
  if (negative) buf[--i] = '-';
  write_all(fd, buf + i, sizeof(buf) - static_cast<std::size_t>(i));
}

long current_tid() {
  return static_cast<long>(::syscall(SYS_gettid));
}

// --- The capture: pipes on fds 1 and 2, drained by one reader thread ---------------------------

class Capture {
 public:
  Capture(const std::filesystem::path& path, std::string path_text)
      : path_text_(std::move(path_text)) {
    // Each side gets a duplicate of the original console descriptor and its own file handle.
    for (int i = 0; i < 2; ++i) {
      const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
      console_[i] = ::fcntl(target, F_DUPFD_CLOEXEC, 3);
      if (console_[i] < 0) throw std::system_error(errno, std::generic_category(), "dup");
      tee_[i] = std::make_unique<Tee>(console_[i], path);
    }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
    for (int i = 0; i < 2; ++i) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
      ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
      read_[i] = fds[0];
      write_[i] = fds[1];
    }
    // Keep C stdio line-buffered although its descriptors are now pipes.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
      if (::dup2(write_[i], target) < 0)
        throw std::system_error(errno, std::generic_category(), "dup2");
      ::close(write_[i]);
      write_[i] = -1;
    }
    reader_ = std::thread([this] { run(); });
  }

  const std::string& path() const { return path_text_; }

  // Waits (at most about a second) until the reader has drained everything written so far.
  void flush() {
    if (std::this_thread::get_id() == reader_.get_id()) return;
    std::unique_lock lock(flush_mutex_);
    const std::uint64_t ticket = ++requested_;
    const char byte = 1;
    (void)::write(wake_[1], &byte, 1);
    flushed_cv_.wait_for(lock, std::chrono::seconds(1), [&] { return served_ >= ticket; });
  }

  // For the fault handler (async-signal-safe): is the calling thread the reader?
  bool on_reader_thread() const { return reader_tid_.load() == current_tid(); }

  // For the fault handler: wait until the pipes are empty and the reader is idle, at most ~1 s.
  void wait_drained_from_signal() const {
    for (int i = 0; i < 100; ++i) {
      int pending = 0;
      for (int fd : read_) {
        int n = 0;
        if (::ioctl(fd, FIONREAD, &n) == 0) pending += n;
      }
      if (pending == 0 && !busy_.load()) return;
      timespec ts{0, 10'000'000};
      ::nanosleep(&ts, nullptr);
    }
  }

  int console_err_fd() const { return console_[1]; }
  int file_err_fd() const { return tee_[1]->file_fd(); }

 private:
  void run() {
    reader_tid_.store(current_tid());
    ::prctl(PR_SET_NAME, "LogCapture");
    std::array<pollfd, 3> fds{
        {{read_[0], POLLIN, 0}, {read_[1], POLLIN, 0}, {wake_[0], POLLIN, 0}}};
    for (;;) {
      const int r = ::poll(fds.data(), fds.size(), -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      busy_.store(true);
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          if (!drain(i)) fds[i].fd = -1;  // every writer has gone
        }
      }
      if (fds[2].revents & POLLIN) {
        std::uint64_t target;
        {
          std::lock_guard lock(flush_mutex_);
          target = requested_;
        }
        char sink[64];
        while (::read(wake_[0], sink, sizeof(sink)) > 0) {
        }
        for (int i = 0; i < 2; ++i) {
          if (fds[i].fd >= 0) drain(i);
          tee_[i]->flush();
        }
        {
          std::lock_guard lock(flush_mutex_);
          served_ = std::max(served_, target);
        }
        flushed_cv_.notify_all();
      }
      busy_.store(false);
    }
  }

  // Reads everything available on side i; false at end of file.
  bool drain(int i) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(read_[i], buf, sizeof(buf));
      if (n > 0) {
        tee_[i]->write(std::string_view(buf, static_cast<std::size_t>(n)));
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      return true;  // EAGAIN: drained
    }
  }

  const std::string path_text_;
  int console_[2] = {-1, -1};
  std::unique_ptr<Tee> tee_[2];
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

// The installed capture. Never destroyed: its reader serves until the process ends.
std::atomic<Capture*> g_capture{nullptr};

// --- Fault dumps --------------------------------------------------------------------------------

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGFPE, SIGABRT, SIGBUS, SIGILL};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
  }
  return "signal";
}

void write_thread_name(int fd) {
  char name[17] = {};
  ::prctl(PR_GET_NAME, name);
  write_text(fd, " \"");
  write_text(fd, name);
  write_text(fd, "\"");
}

void write_stack(int fd) {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, fd);
}

// The faulting thread's part of the dump.
void write_fault_dump(int fd, int sig) {
  write_text(fd, "Fatal signal ");
  write_decimal(fd, sig);
  write_text(fd, " (");
  write_text(fd, signal_name(sig));
  write_text(fd, ") in thread ");
  write_decimal(fd, current_tid());
  write_thread_name(fd);
  write_text(fd, "\nStack (most recent call first):\n");
  write_stack(fd);
}

// Every other thread's part.
void write_thread_dump(int fd, int) {
  write_text(fd, "\nThread ");
  write_decimal(fd, current_tid());
  write_thread_name(fd);
  write_text(fd, " (most recent call first):\n");
  write_stack(fd);
}

// Through the captured stderr, so a dump follows everything printed before it; straight to the
// console and the file from the capture's reader, which cannot drain its own pipe meanwhile.
void write_to_destinations(void (*write_fn)(int fd, int sig), int sig) {
  Capture* capture = g_capture.load();
  if (capture != nullptr && capture->on_reader_thread()) {
    write_fn(capture->console_err_fd(), sig);
    write_fn(capture->file_err_fd(), sig);
  } else {
    write_fn(STDERR_FILENO, sig);
  }
}

// Serialises the threads' parts of one dump (a spin lock: nothing else is safe in a handler).
std::atomic_flag g_dump_lock = ATOMIC_FLAG_INIT;
std::atomic<int> g_threads_dumped{0};
std::atomic<bool> g_in_fault{false};

int thread_dump_signal() {
  return SIGRTMIN + 5;
}

void thread_dump_handler(int) {
  const int saved = errno;
  while (g_dump_lock.test_and_set(std::memory_order_acquire)) {
  }
  write_to_destinations(write_thread_dump, 0);
  g_dump_lock.clear(std::memory_order_release);
  g_threads_dumped.fetch_add(1);
  errno = saved;
}

// Asks every other thread of the process for its stack; returns how many were asked. Reads
// /proc/self/task with raw system calls: nothing here allocates.
int signal_other_threads() {
  const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  const long self = current_tid();
  const long pid = ::getpid();
  int asked = 0;
  alignas(dirent64) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof(buf));
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + off);
      off += entry->d_reclen;
      long tid = 0;
      for (const char* c = entry->d_name; *c >= '0' && *c <= '9'; ++c)
        tid = tid * 10 + (*c - '0');
      if (tid > 0 && tid != self && ::syscall(SYS_tgkill, pid, tid, thread_dump_signal()) == 0) {
        ++asked;
      }
    }
  }
  ::close(dir);
  return asked;
}

void fault_handler(int sig) {
  if (!g_in_fault.exchange(true)) {
    Capture* capture = g_capture.load();
    const bool via_pipe = capture != nullptr && !capture->on_reader_thread();
    if (via_pipe) capture->wait_drained_from_signal();
    while (g_dump_lock.test_and_set(std::memory_order_acquire)) {
    }
    write_to_destinations(write_fault_dump, sig);
    g_dump_lock.clear(std::memory_order_release);
    // The reader writes its own stack straight to the file: let it pass this part on first.
    if (via_pipe) capture->wait_drained_from_signal();
    const int asked = signal_other_threads();
    for (int i = 0; i < 100 && g_threads_dumped.load() < asked; ++i) {
      timespec ts{0, 10'000'000};
      ::nanosleep(&ts, nullptr);
    }
    if (via_pipe) capture->wait_drained_from_signal();
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Room to dump a stack overflow on the thread that installed the dumps.
void install_alt_stack() {
  static std::array<char, 64 * 1024> stack;
  stack_t ss{};
  ss.ss_sp = stack.data();
  ss.ss_size = stack.size();
  ::sigaltstack(&ss, nullptr);
}

std::string demangle(const char* name) {
  int status = 0;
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
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  return text.substr(0, open + 1) + demangle(mangled.c_str()) + text.substr(plus);
}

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

// --- Tee ----------------------------------------------------------------------------------------

Tee::Tee(int console_fd, const std::filesystem::path& log_file) : console_fd_(console_fd) {
  file_fd_ = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file_fd_ < 0)
    throw std::system_error(errno, std::generic_category(),
                            "cannot open log file " + log_file.string());
  struct stat st {};
  if (::fstat(console_fd_, &st) == 0)
    console_is_stream_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

Tee::~Tee() {
  close();
}

std::size_t Tee::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  write_console(text.data(), text.size());
  if (file_fd_ >= 0) {
    const auto last_newline = text.rfind('\n');
    if (last_newline == std::string_view::npos) {
      pending_.append(text);
    } else {
      pending_.append(text.substr(0, last_newline + 1));
      write_all(file_fd_, pending_.data(), pending_.size());
      pending_.assign(text.substr(last_newline + 1));
    }
  }
  return text.size();
}

void Tee::write_console(const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t piece = size;
    if (console_is_stream_) {
      pollfd pfd{console_fd_, POLLOUT, 0};
      int r;
      // A console that stayed full once is not waited for again until it drains.
      do {
        r = ::poll(&pfd, 1, console_stalled_ ? 0 : 250);
      } while (r < 0 && errno == EINTR);
      if (r <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        console_stalled_ = r == 0;
        return;
      }
      console_stalled_ = false;
      piece = std::min<std::size_t>(size, PIPE_BUF);
    }
    const ssize_t n = ::write(console_fd_, data, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void Tee::flush() {
  // The console side is an unbuffered descriptor: nothing to flush there.
  std::lock_guard lock(mutex_);
  if (file_fd_ >= 0 && !pending_.empty()) {
    write_all(file_fd_, pending_.data(), pending_.size());
    pending_.clear();
  }
}

void Tee::close() {
  std::lock_guard lock(mutex_);
  if (file_fd_ < 0) return;
  if (!pending_.empty()) write_all(file_fd_, pending_.data(), pending_.size());
  pending_.clear();
  ::close(file_fd_);
  file_fd_ = -1;
}

// --- Paths --------------------------------------------------------------------------------------

std::filesystem::path _log_dir(Platform platform) {
  std::filesystem::path home;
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
  if (auto existing = spdlog::get(name)) return existing;
  return spdlog::stderr_logger_mt(name);
}

std::string install_global_logging(LogLevel level, Platform platform) {
  if (Capture* existing = g_capture.load()) return existing->path();
  const std::filesystem::path path = _log_dir(platform) / log_file_name(std::time(nullptr));
  ::signal(SIGPIPE, SIG_IGN);  // a console that went away must not end the process
  auto* capture = new Capture(path, path.string());
  g_capture.store(capture);

  // The facility exists before the exit hook is registered, so the hook runs before it is torn
  // down.
  get_logger("log_setup");
  std::atexit(flush_log_capture);
  spdlog::set_level(to_spdlog(level));
  get_logger("log_setup")->info("Logging to {}", path.string());
  // Stdout and stderr travel through separate pipes: drain now, so this record leads the file.
  capture->flush();

  std::set_terminate(on_terminate);
  install_fault_dumps();
  set_env_default(FAULT_DUMP_ENV, "1");
  return path.string();
}

void flush_log_capture() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  if (Capture* capture = g_capture.load()) capture->flush();
}

void log_uncaught(std::exception_ptr error) {
  std::string trace;
  try {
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
  const int n = ::backtrace(frames, 64);
  if (char** symbols = ::backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i)
      trace += "\n  " + readable_frame(symbols[i]);
    std::free(symbols);
  }
  get_logger("uncaught")->error("Uncaught exception\n{}", trace);
}

bool install_fault_dumps() {
  // backtrace() loads its unwinder on first use; do that now, outside any signal handler.
  void* warm[1];
  ::backtrace(warm, 1);
  install_alt_stack();
  bool ok = true;
  struct sigaction thread_sa {};
  thread_sa.sa_handler = thread_dump_handler;
  thread_sa.sa_flags = SA_RESTART | SA_ONSTACK;
  sigemptyset(&thread_sa.sa_mask);
  if (::sigaction(thread_dump_signal(), &thread_sa, nullptr) != 0) ok = false;
  for (int sig : FATAL_SIGNALS) {
    struct sigaction sa {};
    sa.sa_handler = fault_handler;
    sa.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(sig, &sa, nullptr) != 0) ok = false;
  }
  return ok;
}

void install_fault_dumps_if_requested() {
  if (auto v = get_env(FAULT_DUMP_ENV); v && !v->empty() && *v != "0") install_fault_dumps();
}

}  // namespace ondula
