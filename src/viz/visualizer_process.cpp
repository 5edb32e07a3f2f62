#include "viz/visualizer_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "base/quietly.h"
#include "viz/renderer_state.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace ondula {
namespace {

void sleep_s(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string this_executable() {
#if defined(__APPLE__)
  char buf[PATH_MAX];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) == 0) {
    char real[PATH_MAX];
    if (realpath(buf, real)) return real;
    return buf;
  }
  return {};
#else
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
#endif
}

}  // namespace

RendererCommand renderer_command_of_this_program() {
  return {this_executable(), {"--renderer"}};
}

VisualizerProcManager::VisualizerProcManager(RendererCommand command)
    : command_(std::move(command)) {}

VisualizerProcManager::~VisualizerProcManager() {
  stop();
}

bool VisualizerProcManager::is_alive() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) exit_status_ = status;
  reaped_ = true;  // ended, or not ours to wait for any more (ECHILD)
  return false;
}

bool VisualizerProcManager::wait_for_exit(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (is_alive()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void VisualizerProcManager::start() {
  if (is_alive()) return;
  MessageChannel cmd = MessageChannel::create(MessageChannel::kDefaultCapacity);
  MessageChannel data = MessageChannel::create(MessageChannel::kDefaultCapacity);
  const auto [cmd_fd, cmd_tokens] = cmd.consumer_fds();
  const auto [data_fd, data_tokens] = data.consumer_fds();

  // Everything the child needs is prepared before fork: between fork and exec only
  // async-signal-safe calls are made.
  std::vector<std::string> args = command_.args;
  args.push_back(fmt::format("--viz-fds={},{},{},{}", cmd_fd, cmd_tokens, data_fd, data_tokens));
  std::vector<char*> argv;
  static char name[] = "OndulaVizProc";
  argv.push_back(name);
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const int inherit[] = {cmd_fd, cmd_tokens, data_fd, data_tokens};

  // Reports a failed exec: the child writes errno; a successful exec closes it empty.
  int report[2];
  if (pipe(report) < 0) throw std::runtime_error(fmt::format("pipe: {}", std::strerror(errno)));
  fcntl(report[0], F_SETFD, FD_CLOEXEC);
  fcntl(report[1], F_SETFD, FD_CLOEXEC);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    throw std::runtime_error(fmt::format("cannot start the renderer: {}", std::strerror(err)));
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
#if defined(__linux__)
    // A parent that dies without closing us (killed, crashed) takes the window with it. The
    // signal follows the forking thread, which is the UI thread that lives as long as the
    // program; the renderer also watches its parent itself.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(0);
#endif
    for (int fd : inherit)
      fcntl(fd, F_SETFD, 0);
    execv(command_.executable.c_str(), argv.data());
    const int err = errno;
    [[maybe_unused]] const ssize_t w = write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    waitpid(pid, nullptr, 0);
    throw std::runtime_error(fmt::format("cannot run the renderer {}: {}", command_.executable,
                                         std::strerror(child_errno)));
  }

  pid_ = pid;
  reaped_ = false;
  exit_status_.reset();
  cmd_q_ = std::move(cmd);
  data_q_ = std::move(data);
  sleep_s(0.15);
}

void VisualizerProcManager::stop(double timeout) {
  if (!has_process()) return;
  if (cmd_q_) cmd_q_->try_put(encode_plain(quit_command()));
  if (!wait_for_exit(timeout)) {
    kill(pid_, SIGTERM);
    // A child that ignores termination would outlive the program: it is killed, and the
    // closing pause below collects it.
    if (!wait_for_exit(0.5)) kill(pid_, SIGKILL);
  }
  const auto pause_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  wait_for_exit(0.1);
  pid_ = 0;
  cmd_q_.reset();
  data_q_.reset();
  std::this_thread::sleep_until(pause_end);
}

void VisualizerProcManager::restart() {
  stop();
  start();
}

void VisualizerProcManager::push_state(const PlainValue& message) {
  if (!data_q_) return;
  // A push that fails is lost on purpose: the next one, 33 ms later, carries fresher data.
  quietly([&] {
    const std::vector<std::uint8_t> bytes = encode_plain(message);
    data_q_->drain();
    data_q_->try_put(bytes);
  });
}

void VisualizerProcManager::push_state(const VisualizerState& snapshot) {
  if (data_q_) push_state(snapshot_message(snapshot));
}

void VisualizerProcManager::push_state(const ProcSnapshot& snapshot) {
  if (data_q_) push_state(snapshot_message(snapshot));
}

void VisualizerProcManager::push_tracks_agg(const TracksAgg& agg) {
  if (data_q_) push_state(aggregate_message(agg));
}

}  // namespace ondula
