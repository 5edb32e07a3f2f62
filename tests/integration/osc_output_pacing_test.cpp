// The output against a receiver as a real controller is: the kernel's default socket buffer, one
// datagram at a time, some work on each. A tick of thousands of datagrams in one burst overflows
// such a buffer; the default slices must not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/backend.h"

namespace ondula {
namespace {

using namespace std::chrono_literals;

// Reads the datagrams as they arrive and works on each a little, as a controller does (a
// universe update): far more datagrams a second than the average rate of the rigs below, far
// fewer than loopback delivers in one burst. It runs at a real-time priority, so the
// other work of a busy machine never starves it: what it loses is the buffer's fault alone.
class PacedReceiver {
 public:
  static constexpr auto kWorkPerDatagram = 4us;

  // On `cpu`, a core of its own as a controller on another host would be.
  explicit PacedReceiver(int cpu) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, cpu] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      sched_param priority{};
      priority.sched_priority = 10;
      real_time_ = ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) == 0 &&
                   ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority) == 0;
      ready_ = true;
      run();
    });
    while (!ready_)
      std::this_thread::sleep_for(1ms);
  }
  ~PacedReceiver() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  bool real_time() const { return real_time_; }
  int buffer_bytes() const {
    int v = 0;
    socklen_t len = sizeof v;
    ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &v, &len);
    return v;
  }
  std::uint64_t messages() const { return messages_; }

  // Waits until nothing has arrived for `quiet`.
  void settle(std::chrono::milliseconds quiet) const {
    for (std::uint64_t seen = ~0ull; seen != messages_.load();) {
      seen = messages_.load();
      std::this_thread::sleep_for(quiet);
    }
  }

  // The kernel's count of datagrams it dropped for this socket (the last column of
  // /proc/net/udp), or -1 when the socket is not listed.
  long drops() const {
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port_);
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
      std::istringstream in(line);
      std::string slot, address, last;
      in >> slot >> address;
      if (address != local) continue;
      for (std::string field; in >> field;)
        last = field;
      return std::stol(last);
    }
    return -1;
  }

 private:
  void run() {
    // Up to 16 datagrams a call, each then worked on in turn.
    constexpr std::size_t kBatch = 16;
    std::uint8_t bufs[kBatch][256];  // the datagrams here are small
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      for (;;) {
        for (std::size_t i = 0; i < kBatch; ++i) {
          iov[i] = {bufs[i], sizeof bufs[i]};
          msgs[i] = {};
          msgs[i].msg_hdr.msg_iov = &iov[i];
          msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
          const auto until = std::chrono::steady_clock::now() + kWorkPerDatagram;
          while (std::chrono::steady_clock::now() < until) {
          }
          if (bufs[i][0] == '/') ++messages_;  // one message a datagram: the default form
        }
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> real_time_{false};
  std::atomic<std::uint64_t> messages_{0};
  std::thread thread_;
};

void route(Backend& b, int n) {
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= n; ++i)
    targets.push_back(
        {{"type", "osc"}, {"path", "/devicephase/" + std::to_string(i) + "/INTENSITY/DIMMER"}});
  b.set_attributes({{"DIMMER", targets}});
  b.set_param_for_attr("DIMMER", "phase_spread", 1.0);
  b.set_visualizer_paused(false);
}

// What `targets` targets sent for 2 s in `form` did at the receiver: kernel drops, and messages
// received against messages sent.
struct Delivery {
  long drops;
  std::uint64_t received;
  std::uint64_t sent;
  std::uint64_t ticks;
};
Delivery deliver(int targets, const SendForm& form) {
  // The sender (the output thread starts from this one and inherits its core) and the receiver
  // each on a core of its own.
  cpu_set_t all;
  if (::sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return {-1, 0, 0, 0};
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  cpu_set_t sender;
  CPU_ZERO(&sender);
  CPU_SET(cpus[0], &sender);
  struct Restore {
    cpu_set_t all;
    ~Restore() { ::pthread_setaffinity_np(::pthread_self(), sizeof all, &all); }
  } restore{all};
  if (::pthread_setaffinity_np(::pthread_self(), sizeof sender, &sender) != 0) return {-1, 0, 0, 0};
  PacedReceiver rx(cpus[1]);
  if (!rx.real_time()) return {-1, 0, 0, 0};
  // The kernel's default receive buffer (net.core.rmem_default), as most controllers keep it.
  EXPECT_LE(rx.buffer_bytes(), 256 * 1024);
  Backend b;
  route(b, targets);
  b.set_osc_out_target("127.0.0.1", rx.port());
  b.set_output_form(form);
  b.start_output();
  std::this_thread::sleep_for(2s);
  b.stop_output();
  rx.settle(200ms);
  const OutputCounters sent = b.output_counters();
  return {rx.drops(), rx.messages(), sent.messages, sent.ticks};
}

// ThreadSanitizer slows the sender and the receiver several times over, and unevenly: what the
// receiver then loses tells nothing of the pacing.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(OutputPacing, LargeRigsReachAReceiverWithTheDefaultBufferWithoutKernelDrops) {
  if (kThreadSanitizer) GTEST_SKIP() << "timing under ThreadSanitizer says nothing of the pacing";
  for (const int targets : {512, 2048}) {
    SCOPED_TRACE(targets);
    // Quiet: the lines are not the subject here. The sender shares its core with the rest of
    // the machine, which now and then keeps the output thread from running for a slice or two;
    // the late slices then leave together and may overflow the buffer. So each size has three
    // runs to deliver everything: slices that did not work lose part of every tick in every run.
    Delivery d{};
    for (int run = 1; run <= 3; ++run) {
      d = deliver(targets, {.quiet = true});
      if (d.drops <= 0 && d.received == d.sent) break;
      std::printf("run %d of %d targets: %ld kernel drops, %llu of %llu messages received\n", run,
                  targets, d.drops, static_cast<unsigned long long>(d.received),
                  static_cast<unsigned long long>(d.sent));
    }
    if (d.drops < 0) {
      GTEST_SKIP() << "the receiver needs a core of its own and a real-time priority "
                      "(CAP_SYS_NICE)";
    }
    EXPECT_GE(d.ticks, 5u);  // a busy machine may skip some of the 40
    EXPECT_EQ(d.drops, 0);
    EXPECT_EQ(d.received, d.sent);
  }
  // The same receiver loses part of every tick sent in one burst, as a controller did.
  const Delivery burst = deliver(2048, {.burst = 0, .quiet = true});
  EXPECT_GT(burst.drops, 0);
  EXPECT_LT(burst.received, burst.sent);
}

}  // namespace
}  // namespace ondula
