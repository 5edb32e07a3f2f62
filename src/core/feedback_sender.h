#pragma once

// Feedback to OSC controllers. A TouchOSC or Open Stage Control layout moves a control when a
// message arrives on that control's own address, so every change of the show's state goes back
// out on its route's address, in its route's type, to each feedback destination; whoever made the
// change (a controller, the window, a recalled look). /ondula/sync sends every current value at
// once, as a controller asks when its layout loads.
//
// Feedback has a socket of its own: it never goes out through the output's sender, never to the
// output's destination, and is not counted as output.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/change_hub.h"
#include "osc/udp_socket.h"

namespace ondula {

class Backend;

// The address of the feedback destinations in the show's state: "HOST:PORT, HOST:PORT".
inline constexpr std::string_view kFeedbackAddress = "/ondula/feedback";

// Thread rules: every public operation may be called from any thread holding none of Backend's
// locks (add and remove read the output's destination through Backend), except
// destinations_text(), which takes only `mutex_` and so may be called under any lock. The thread
// "Feedback" starts at the first add or sync and runs until destruction; it reads Backend through
// its public operations with no lock of its own held.
class FeedbackSender {
 public:
  static constexpr std::size_t kMaxDestinations = 8;
  // A sync or a large batch of changes leaves in slices with a pause between them, so a
  // controller's receive buffer (a phone's is small) is never overrun: some 16,000 messages a
  // second at most.
  static constexpr std::size_t kSliceDatagrams = 32;
  static constexpr std::chrono::milliseconds kSlicePause{2};
  // Syncs waiting for the thread; a flood of requests beyond this is refused.
  static constexpr std::size_t kMaxWaitingSyncs = 8;
  // How much kinder than the output thread the feedback thread runs (nice levels).
  static constexpr int kNiceSteps = 5;

  explicit FeedbackSender(Backend& backend);
  ~FeedbackSender();
  FeedbackSender(const FeedbackSender&) = delete;
  FeedbackSender& operator=(const FeedbackSender&) = delete;

  // Sends every change to (host, port) too, from now on, and publishes the new list. Nothing
  // when done; otherwise why not, and nothing changes: a port out of 1..65535, a host with no
  // IPv4 address (or a broadcast one without --allow-broadcast), the output's own destination,
  // one already in the list, or a ninth.
  std::optional<std::string> add(std::string_view host, std::int64_t port);
  // Stops the feedback to (host, port): given as it was added, or as any name of the same
  // address. Nothing when done; otherwise why not.
  std::optional<std::string> remove(std::string_view host, std::int64_t port);
  // Removes every destination (the command line's list then takes the restored show's place).
  void clear();
  // "HOST:PORT" of each destination, in the order they were added.
  std::vector<std::string> destinations() const;
  // The same joined by ", ": the value of kFeedbackAddress.
  std::string destinations_text() const;

  // Queues a sync: every current value (route_snapshot.h), sent by the feedback thread to
  // (ip, port) or, without one, to every destination. False when kMaxWaitingSyncs are waiting
  // already; a sync to where one already waits joins it.
  bool request_sync(std::optional<sockaddr_in> to);

  // Datagrams handed to the system since construction, syncs included; any thread.
  std::uint64_t datagrams_sent() const { return sent_.load(std::memory_order_relaxed); }

 private:
  struct Destination {
    std::string text;  // "HOST:PORT" as given, host trimmed
    sockaddr_in address{};
  };
  struct SyncRequest {
    std::optional<sockaddr_in> to;  // none: every destination
  };
  struct Held {
    Change change;
    std::chrono::steady_clock::time_point due;
  };
  using Datagrams = std::vector<std::vector<std::uint8_t>>;

  void start_once();
  void run();
  // Sends every change whose address has had no message for one output period; holds the rest
  // (the latest value of each) until its period is over.
  void pass_changes(std::vector<Change> changes);
  void run_sync(const SyncRequest& request);
  // The messages of `changes`, each in its route's type; changes that are no route's value
  // (the rig's, a command's) give none.
  Datagrams encode_changes(const std::vector<Change>& changes);
  // Where feedback goes now: the destinations, less any that is the output's destination.
  std::vector<sockaddr_in> current_targets();
  // Every datagram to every address of `to`, in slices of kSliceDatagrams with kSlicePause
  // between; false when the thread is told to stop first.
  bool send_paced(const Datagrams& datagrams, const std::vector<sockaddr_in>& to);
  void note_output_change();
  std::chrono::steady_clock::duration read_period() const;
  void report_failures();

  Backend& backend_;

  // Guards every field below it up to thread-only ones. A leaf but for one step: start_once()
  // subscribes to the hub (whose lock is a leaf) under call_once, not under this lock; nothing
  // is called and no other lock is taken while it is held.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Destination> destinations_;
  std::deque<SyncRequest> syncs_;
  bool changes_waiting_ = false;
  bool stopping_ = false;

  std::once_flag started_;
  // Feedback's own socket, bound to a port of its own, made once under started_; the feedback
  // thread alone sends on it.
  std::unique_ptr<osc::UdpSocket> socket_;
  std::unique_ptr<ChangeHub::Subscription> subscription_;  // made once, under started_
  std::thread thread_;                                     // made once, under started_
  std::atomic<std::uint64_t> sent_{0};

  // The feedback thread's own.
  std::chrono::steady_clock::duration period_{};
  std::vector<sockaddr_in> output_;  // the output's destination, resolved
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_sent_;
  std::vector<Held> held_;
  std::unordered_map<std::string, std::size_t> held_index_;
  std::vector<std::string> skipped_;  // destinations said to be the output's, once each
  std::chrono::steady_clock::time_point last_failure_report_{};
};

}  // namespace ondula
