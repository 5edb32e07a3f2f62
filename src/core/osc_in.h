#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/value.h"
#include "osc/decoder.h"
#include "osc/ipv4_allowlist.h"

namespace ondula {

class Backend;
class WorkerPool;
namespace osc {
class UdpReceiver;
}

// The remote-control server: a UDP socket, a receive thread named "OSCIn", and a small worker
// pool that handles each datagram. Every message goes to `on_any`, which routes addresses under
// "/ondula/" to Backend's setters and prints what it does. It never replies.
//
// Thread rules: start() and stop() from any thread but the server's own. Handlers run
// concurrently on the pool and take only Backend's lock (through its operations) and the
// console's; the server's own `mutex_` is never held while a handler runs, so stop() can drain
// and join the pool without deadlock. stop() returns only after every queued datagram has been
// handled and no handler runs any more, so Backend may be destroyed right after it.
class OSCInServer {
 public:
  static constexpr std::size_t kWorkers = 4;
  // How much kinder than the output thread the workers run (nice levels).
  static constexpr int kWorkerNiceSteps = 5;
  static constexpr std::size_t kQueueCapacity = 1024;
  // Datagrams of up to 64 KiB, each a bundle of thousands of messages, would otherwise queue some
  // 64 MiB and keep stop() handling them for seconds.
  static constexpr std::size_t kQueueBytes = 1 << 20;

  // Stores the settings; opens nothing. Datagrams from senders `allow` does not name are dropped
  // before they are queued.
  OSCInServer(Backend& backend, std::string ip = "0.0.0.0", std::int64_t port = 8000,
              osc::Ipv4Allowlist allow = {});
  ~OSCInServer();
  OSCInServer(const OSCInServer&) = delete;
  OSCInServer& operator=(const OSCInServer&) = delete;

  // Binds (ip, port) and starts serving. A bind failure reaches the caller as the exception of
  // osc::UdpReceiver (std::system_error with errno, std::out_of_range for a bad port) before
  // anything is printed or started. Does nothing while already serving. With port 0 the port
  // picked by the system replaces `port`.
  void start();
  // Ends the receive loop, handles what is queued (effect commands aside: dropped with a line),
  // joins every thread and closes the socket. Prints "[OSC IN] Stopped." in every case.
  void stop();
  bool running() const;

  const std::string& ip() const { return ip_; }
  std::int64_t port() const;

  // Decodes one datagram and routes its messages in order, on the calling thread. A malformed
  // datagram prints one WARN line and changes nothing.
  void handle_datagram(std::span<const std::uint8_t> bytes, std::string_view sender_ip,
                       int sender_port);

  // The catch-all handler: routes one message.
  void on_any(std::string_view address, const std::vector<osc::DecodedArg>& args);

  // Datagrams handed to handlers, and those refused because the queue was full. The counts of
  // the current or last run.
  std::uint64_t handled() const;
  std::uint64_t dropped() const;
  // Datagrams dropped because their sender is not allowed, and writes refused because they would
  // grow Backend's store past its limits; counts since construction.
  std::uint64_t refused_senders() const { return refused_senders_.load(); }
  std::uint64_t refused_writes() const { return refused_writes_.load(); }
  std::uint64_t unknown_keys() const { return unknown_keys_.load(); }

  // The sender of the datagram this thread is handling, for a route that answers it; an empty ip
  // outside handle_datagram (a route called directly, as the tests do).
  struct Sender {
    std::string ip;
    int port = 0;
  };
  static Sender current_sender();

  // --- Value rules of the routes (pure) ---------------------------------------------------------
  // The last tail segment when it is a plain decimal number (one "." and one "-" allowed) or a
  // boolean word; else the first argument; else `fallback`.
  static Value value_from_tail_or_args(const std::vector<std::string>& tail,
                                       const std::vector<Value>& args, const Value& fallback);
  // A boolean word or anything that reads as a floating-point number (1e3, +2, inf, nan).
  static bool looks_like_value(std::string_view segment);
  static double coerce_float(const Value& v, double fallback);
  static bool coerce_bool(const Value& v);
  static std::string norm_wave(const Value& v);
  // Segments of `address` without empty ones and without the first (the prefix word).
  static std::vector<std::string> split_tail(std::string_view address);
  // The argument as a route sees it: numbers, booleans, text and None as such, a character as
  // its text, Infinitum as inf, an RGBA colour as its integer; blobs, MIDI and time tags as their
  // literal text (so they read as no number and as false).
  static Value to_value(const osc::DecodedArg& arg);

 private:
  void receive_loop();
  void report_refused_writes();
  void route_global(std::string_view address, const std::vector<Value>& values,
                    const std::string& args_text);
  void route_attr(std::string_view address, std::string_view target, std::string_view rest,
                  const std::vector<Value>& values);
  // /ondula/rig/{add,remove,clear}: false when `command` is none of them.
  bool route_rig(std::string_view command, const std::vector<Value>& values);
  // /ondula/out/target s host, i port.
  void route_out_target(const std::vector<Value>& values);
  // /ondula/out/add s host, i port[, s form]; /ondula/out/remove s host, i port;
  // /ondula/out/list. False for another word (osc_in_out_routes.cpp).
  bool route_out_destinations(std::string_view command, const std::vector<Value>& values);
  // /ondula/effect/{apply,save,list,delete}: false when the second word is none of them.
  bool route_effect(std::string_view address, const std::vector<std::string>& segs,
                    const std::vector<Value>& values, const std::string& args_text);
  // /ondula/feedback/{add,remove,list}: false when `command` is none of them.
  bool route_feedback(std::string_view command, const std::vector<Value>& values);
  // /ondula/sync: every current value to the sender, or with any argument to the feedback
  // destinations; handed to the feedback thread, so the worker is free at once.
  void route_sync(const std::vector<Value>& values);

  Backend& backend_;
  const std::string ip_;
  const osc::Ipv4Allowlist allow_;
  // Counted by the receive loop and the handlers, said by the receive loop once a second.
  std::atomic<std::uint64_t> refused_senders_{0};
  std::atomic<std::uint64_t> refused_writes_{0};
  // How many of refused_writes_ were said: the receive loop's while it runs, stop()'s after.
  std::uint64_t reported_writes_ = 0;
  // Writes of keys that are no parameter, counted the same way.
  std::atomic<std::uint64_t> unknown_keys_{0};
  std::uint64_t reported_unknown_keys_ = 0;
  // Set by stop() before the queue is handled: the effect commands still queued are dropped with
  // a line, so a flood of them (each may read the library) cannot hold up the close.
  std::atomic<bool> stopping_{false};

  // Guards port_, srv_, thr_ and pool_, and serialises start() and stop(). Never taken by a
  // handler or the receive loop, and no other lock is held while taking it.
  mutable std::mutex mutex_;
  std::int64_t port_;
  std::unique_ptr<osc::UdpReceiver> srv_;
  std::thread thr_;
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace ondula
