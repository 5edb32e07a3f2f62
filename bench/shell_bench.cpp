// The headless program from the outside: time from process start to the first published message,
// time from SIGINT to the end of the process, and resident memory while it publishes.
//
// The child is this executable started with --child: the same start-up as `ondula --headless`
// (process preparation with the log capture, Backend, remote control, the generator and the
// output thread), with the output target pointed at this process's UDP receiver and one group of
// four targets, since the program publishes nothing without targets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/startup.h"
#include "core/backend.h"
#include "headline.h"
#include "logging/fault_dumps.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int run_child(int argc, char** argv, int port) {
  using namespace ondula;
  install_fault_dumps_if_requested();
  prepare_process(Options{.headless = true});
  QCoreApplication app(argc, argv);
  HeadlessProgram program({.prepare = [port](Backend& backend) {
    backend.set_osc_out_target("127.0.0.1", port);
    std::vector<TargetRecord> targets;
    for (int i = 1; i <= 4; ++i)
      targets.push_back({{"type", "osc"}, {"path", "/bench/" + std::to_string(i) + "/DIMMER"}});
    backend.set_attributes({{"DIMMER", targets}});
  }});
  program.build();
  return program.exec();
}

double rss_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1.0;
}

struct Run {
  double first_message_ms = -1;
  double close_ms = -1;
  double rss_mb = -1;
};

Run measure_once(const char* self, const std::string& home) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("HOME=", 0) != 0) env_strings.push_back(entry);
  }
  env_strings.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (auto& s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self_arg = self, child_arg = "--child";
  std::string port_arg = port;
  char* argv[] = {self_arg.data(), child_arg.data(), port_arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  Run run;
  pid_t pid = -1;
  const auto t0 = Clock::now();
  if (::posix_spawn(&pid, self, &actions, nullptr, argv, envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  pollfd pfd{fd, POLLIN, 0};
  if (::poll(&pfd, 1, 10000) > 0) {
    run.first_message_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  // Let it publish for a while, then read its resident memory.
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  char buf[2048];
  while (Clock::now() < until) {
    if (::poll(&pfd, 1, 50) > 0) (void)::recv(fd, buf, sizeof(buf), 0);
  }
  run.rss_mb = rss_mb(pid);

  const auto t1 = Clock::now();
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    run.close_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
  }
  ::close(fd);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child")
    return run_child(argc, argv, std::atoi(argv[2]));

  char tmpl[] = "/tmp/ondula-bench-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  std::vector<double> first, close, rss;
  constexpr int kRuns = 5;
  for (int i = 0; i < kRuns; ++i) {
    const Run run = measure_once("/proc/self/exe", home);
    std::printf("run %d: first message %.1f ms, close %.1f ms, rss %.1f MB\n", i + 1,
                run.first_message_ms, run.close_ms, run.rss_mb);
    first.push_back(run.first_message_ms);
    close.push_back(run.close_ms);
    rss.push_back(run.rss_mb);
  }
  std::filesystem::remove_all(home);
  ondula::bench::headline("headless_first_message_ms", median(first), 1);
  ondula::bench::headline("headless_close_ms", median(close), 1);
  ondula::bench::headline("headless_rss_mb", median(rss), 1);
  return 0;
}
