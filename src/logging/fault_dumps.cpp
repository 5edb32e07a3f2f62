#include "logging/fault_dumps.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "base/env.h"
#include "base/fd_write.h"
#include "logging/log_capture.h"

// Everything reached from the handlers is async-signal-safe: system calls, atomics, and
// backtrace(), whose unwinder is loaded at installation.
namespace ondula {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGFPE, SIGABRT, SIGBUS, SIGILL};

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
  Capture* capture = Capture::installed();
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
    Capture* capture = Capture::installed();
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

}  // namespace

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
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_handler = fault_handler;
    sa.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(sig, &sa, nullptr) != 0) ok = false;
  }
  return ok;
}

void install_fault_dumps_if_requested() {
  if (auto v = get_env(kFaultDumpEnv); v && !v->empty() && *v != "0") install_fault_dumps();
}

}  // namespace ondula
