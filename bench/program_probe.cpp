#include "program_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/backend.h"

extern char** environ;

namespace ondula::bench {

void route_rig(Backend& b, int n) {
  const char* groups[] = {"DIMMER", "RED", "GREEN", "PAN"};
  AttributeInput input;
  for (int g = 0; g < 4; ++g) {
    std::vector<TargetRecord> targets;
    for (int i = g; i < n; i += 4) {
      const std::string path =
          i % 2 ? "/circ/" + std::to_string(i + 1) + "/level"
                : "/devicephase/" + std::to_string(i + 1) + "/INTENSITY/" + groups[g];
      targets.push_back({{"type", "osc"}, {"path", path}});
    }
    input.emplace_back(groups[g], targets);
  }
  b.set_attributes(input);
  for (const char* g : groups) {
    b.set_param_for_attr(g, "phase_spread", 1.0);
    b.set_param_for_attr(std::string(g) + "#2", "amp", 60.0);
  }
}
namespace {

// Binds `fd` to a port of the system's choosing on 127.0.0.1 and returns that port.
int bind_loopback(int fd) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int port = bind_loopback(fd);
  ::close(fd);
  return port;
}

int free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int port = bind_loopback(fd);
  ::close(fd);
  return port;
}

Receiver::Receiver(std::string_view first_path, int realtime_priority) : first_path_(first_path) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int big = 64 << 20;
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  port_ = bind_loopback(fd_);
  thread_ = std::thread([this, realtime_priority] { run(realtime_priority); });
}

RealtimeOutcome Receiver::realtime() {
  std::unique_lock lock(mutex_);
  asked_.wait(lock, [this] { return realtime_.has_value(); });
  return *realtime_;
}

Receiver::~Receiver() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::vector<std::int64_t> Receiver::tick_starts() {
  std::lock_guard lock(mutex_);
  return starts_;
}

void Receiver::run(int realtime_priority) {
  // The thread asks for itself: a real-time thread's new threads start at normal priority, since
  // the program's priority comes with reset-on-fork.
  RealtimeOutcome realtime{false, "not asked"};
  if (realtime_priority > 0) realtime = raise_to_realtime(realtime_priority);
  {
    std::lock_guard lock(mutex_);
    realtime_ = std::move(realtime);
  }
  asked_.notify_all();
  std::vector<std::uint8_t> buf(65536);
  char control[256];
  // Reads on a timer and never waits on the socket: a datagram that arrives finds no reader to
  // wake, so the sender's CPU time holds no wake-ups of the receiver, as with a controller on
  // another host. The kernel's time stamps still say when each datagram arrived.
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (;;) {
      iovec iov{buf.data(), buf.size()};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
      if (n <= 0) break;
      std::int64_t stamp = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          stamp = ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
        }
      }
      count(buf.data(), static_cast<std::size_t>(n), stamp);
    }
  }
}

void Receiver::count(const std::uint8_t* d, std::size_t n, std::int64_t stamp) {
  std::uint64_t messages = 1;
  std::string_view first(reinterpret_cast<const char*>(d),
                         ::strnlen(reinterpret_cast<const char*>(d), n));
  if (first == "#bundle" && n >= 20) {
    messages = 0;
    for (std::size_t at = 16; at + 4 <= n;) {
      const std::uint32_t size = (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
                                 (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
      if (messages == 0 && at + 4 < n) {
        const char* address = reinterpret_cast<const char*>(d + at + 4);
        first = std::string_view(address, ::strnlen(address, n - at - 4));
      }
      ++messages;
      at += 4 + size;
    }
  }
  if (first == first_path_) {
    std::lock_guard lock(mutex_);
    starts_.push_back(stamp);
  }
  messages_ += messages;
}

std::map<std::string, std::int64_t> cpu_ns_by_thread(pid_t pid) {
  std::map<std::string, std::int64_t> by_name;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::ifstream stat(task.path() / "schedstat");
    std::string name;
    std::int64_t run = 0;
    if (std::getline(comm, name) && stat >> run) by_name[name] += run;
  }
  return by_name;
}

pid_t spawn_program(const std::vector<std::string>& args, const std::string& home,
                    const std::string& out, const std::vector<std::string>& env) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("HOME=", 0) != 0 && entry.rfind("ONDULA_", 0) != 0)
      env_strings.push_back(entry);
  }
  env_strings.push_back("HOME=" + home);
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = args;
  std::vector<char*> argv;
  for (auto& s : argv_strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace ondula::bench
