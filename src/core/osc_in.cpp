#include "core/osc_in.h"

#include <fmt/format.h>
#include <pthread.h>

#include <chrono>

#include "base/console.h"
#include "base/quietly.h"
#include "base/text.h"
#include "base/thread_priority.h"
#include "base/worker_pool.h"
#include "core/backend.h"
#include "osc/udp_receiver.h"

namespace ondula {

OSCInServer::OSCInServer(Backend& backend, std::string ip, std::int64_t port,
                         osc::Ipv4Allowlist allow)
    : backend_(backend), ip_(std::move(ip)), allow_(std::move(allow)), port_(port) {}

OSCInServer::~OSCInServer() {
  // Destruction goes on whatever stop() says: it has already forgotten the server.
  if (running()) quietly([&] { stop(); });
}

bool OSCInServer::running() const {
  std::lock_guard lock(mutex_);
  return srv_ != nullptr;
}

std::int64_t OSCInServer::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

std::uint64_t OSCInServer::handled() const {
  std::lock_guard lock(mutex_);
  return pool_ ? pool_->completed() : 0;
}

std::uint64_t OSCInServer::dropped() const {
  std::lock_guard lock(mutex_);
  return pool_ ? pool_->dropped() : 0;
}

void OSCInServer::start() {
  std::lock_guard lock(mutex_);
  if (srv_) return;
  auto srv = std::make_unique<osc::UdpReceiver>(ip_, port_);
  port_ = srv->port();
  pool_ = std::make_unique<WorkerPool>(kWorkers, kQueueCapacity, "OSCIn-worker", kQueueBytes, [] {
    // Handlers give way to the output thread when both compete for a core: a flood of remote
    // writes, or an effect recalled over OSC, must not delay a tick. A system that refuses only
    // keeps the handlers at the output's priority, as before: nothing to tell the operator.
    quietly([] { lower_thread_priority(kWorkerNiceSteps); });
  });
  srv_ = std::move(srv);
  stopping_.store(false);
  console_line(fmt::format("[OSC IN] Listening on {}:{}", ip_, port_));
  if (!allow_.allows_everyone())
    console_line(fmt::format("[OSC IN] Accepting only {}", allow_.describe()));
  try {
    thr_ = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "OSCIn");
      receive_loop();
    });
  } catch (...) {
    pool_->stop();
    srv_.reset();
    throw;
  }
}

void OSCInServer::stop() {
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    if (srv_) {
      stopping_.store(true);
      srv_->wake();
      try {
        thr_.join();
      } catch (...) {
        // Only a join from the receive thread itself fails; that thread still uses the socket
        // and the pool, so both are left alive rather than freed under it.
        failure = std::current_exception();
        thr_.detach();
        (void)srv_.release();
        (void)pool_.release();
      }
      if (!failure) {
        pool_->stop();  // handles what is queued, then joins; the counts stay readable
        srv_.reset();
        report_refused_writes();  // those of the handlers that ran after the loop ended
      }
      thr_ = std::thread();
    }
  }
  console_line("[OSC IN] Stopped.");
  if (failure) std::rethrow_exception(failure);
}

void OSCInServer::report_refused_writes() {
  if (const std::uint64_t unknown = unknown_keys_.load(); unknown > reported_unknown_keys_) {
    console_line(fmt::format("[OSC IN] WARN: {} write(s) of keys that are no parameter refused",
                             unknown - reported_unknown_keys_));
    reported_unknown_keys_ = unknown;
  }
  const std::uint64_t writes = refused_writes_.load();
  if (writes <= reported_writes_) return;
  const StoreLimits limits = backend_.store_limits();
  console_line(fmt::format(
      "[OSC IN] WARN: {} write(s) refused: remote control creates at most {} groups and {} "
      "target overrides (ONDULA_MAX_GROUPS, ONDULA_MAX_OVERRIDES)",
      writes - reported_writes_, limits.max_groups, limits.max_overrides));
  reported_writes_ = writes;
}

void OSCInServer::receive_loop() {
  using Clock = std::chrono::steady_clock;
  // What went unheard is said at most once a second, and at the latest one second after the
  // flood: handlers busy, senders not allowed, writes past Backend's limits.
  std::uint64_t unreported_drops = 0;
  std::uint64_t unreported_senders = 0;
  std::string last_refused_sender;
  Clock::time_point last_report{};
  auto report = [&] {
    if (unreported_drops > 0) {
      console_line(
          fmt::format("[OSC IN] WARN: handlers busy, {} datagram(s) dropped", unreported_drops));
    }
    if (unreported_senders > 0) {
      console_line(
          fmt::format("[OSC IN] WARN: {} datagram(s) from senders not allowed dropped "
                      "(last from {})",
                      unreported_senders, last_refused_sender));
    }
    report_refused_writes();
    unreported_drops = 0;
    unreported_senders = 0;
    last_report = Clock::now();
  };
  auto pending = [&] {
    return unreported_drops > 0 || unreported_senders > 0 ||
           refused_writes_.load() > reported_writes_ ||
           unknown_keys_.load() > reported_unknown_keys_;
  };

  constexpr std::chrono::seconds kReportEvery{1};
  try {
    osc::Datagram d;
    for (;;) {
      const auto received = srv_->receive(d, kReportEvery);
      if (received == osc::UdpReceiver::Received::woken) break;
      if (received == osc::UdpReceiver::Received::datagram) {
        if (!allow_.allows(d.sender_address)) {
          ++unreported_senders;
          refused_senders_.fetch_add(1, std::memory_order_relaxed);
          last_refused_sender = d.sender_ip;
        } else {
          const std::size_t size = d.bytes.size();
          auto task = [this, d = std::move(d)] {
            handle_datagram(d.bytes, d.sender_ip, d.sender_port);
          };
          d = {};
          if (!pool_->try_submit(std::move(task), size)) ++unreported_drops;
        }
      }
      if (pending() && Clock::now() - last_report >= kReportEvery) report();
    }
  } catch (const std::exception& e) {
    console_line(fmt::format("[OSC IN] ERROR receive: {}", e.what()));
  }
  if (pending()) report();
}

namespace {
// The datagram a worker handles, while it handles it.
thread_local OSCInServer::Sender t_sender;
}  // namespace

OSCInServer::Sender OSCInServer::current_sender() {
  return t_sender;
}

void OSCInServer::handle_datagram(std::span<const std::uint8_t> bytes, std::string_view sender_ip,
                                  int sender_port) {
  const PerMessageScope per_message;  // every line below is one the sender controls
  t_sender = {std::string(sender_ip), sender_port};
  struct Forget {
    ~Forget() { t_sender = {}; }
  } forget;
  osc::DecodeResult packet = osc::decode_packet(bytes);
  if (!packet.ok()) {
    console_line(fmt::format("[OSC IN] WARN: malformed packet from {}:{}: {}", sender_ip,
                             sender_port, remote_text(packet.error, false)),
                 LineKind::per_message);
    return;
  }
  for (const osc::DecodedMessage& msg : packet.messages) {
    try {
      on_any(msg.address, msg.args);
    } catch (const std::exception& e) {
      // Ends this message only; the next one (of the bundle or of the next datagram) goes on.
      console_line(
          fmt::format("[OSC IN] ERROR handling {} from {}:{}: {}", remote_text(msg.address, false),
                      sender_ip, sender_port, remote_text(e.what(), false)),
          LineKind::per_message);
    }
  }
}

}  // namespace ondula
