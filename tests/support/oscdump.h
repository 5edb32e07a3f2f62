#pragma once

// Test helper: liblo-tools' oscdump as an independent receiving peer, a child process whose
// standard output (one line per message: time tag, path, type tags, arguments) is read through a
// pipe. Needs ONDULA_OSCDUMP, the program's path.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/udp_sink.h"

extern char** environ;

namespace ondula::testing {

class Oscdump {
 public:
  // On a port the system chose a moment before, free then.
  Oscdump() : Oscdump(free_port()) {}
  explicit Oscdump(int port) : port_(port) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string port_text = std::to_string(port);
    char* argv[] = {const_cast<char*>(ONDULA_OSCDUMP), const_cast<char*>("-L"),
                    const_cast<char*>(port_text.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, ONDULA_OSCDUMP, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start oscdump");
  }
  ~Oscdump() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }

  int port() const { return port_; }

  // The next whole line, or nothing after `timeout_ms`.
  std::optional<std::string> line(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string l = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  // The probe is closed on return, before oscdump binds the port (a temporary in the delegating
  // constructor's call would hold it until that constructor ends).
  static int free_port() { return UdpSink().port(); }

  int port_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace ondula::testing
