#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/number_texts.h"
#include "osc/encoder.h"
#include "osc/send_form.h"
#include "osc/udp_socket.h"

namespace ondula {

// The one outgoing OSC endpoint: a thread-safe UDP client over IPv4 only. Every argument leaves
// as an OSC float32, except those the caller marks as an int32 or a blob; a message that cannot
// be sent is lost, each message sent prints one "[OSC OUT] ..." console line, and sends that fail
// are said in one WARN line naming the destination and the error, at most once a minute.
//
// Thread rules: any thread may call any operation. `lock_` guards every field; it is a leaf
// below Backend's lock. A rebuild holds it while it resolves the host and opens the socket; the
// sends read the client under it and send outside it, keeping the client alive through shared
// ownership, so a target change never invalidates a send in progress.
class OSCSender {
 public:
  // An argument that leaves as an OSC int32 ('i') as it is.
  struct Int32 {
    std::int32_t value = 0;
  };
  // An argument that leaves as an OSC blob ('b'); the caller keeps the bytes and the text alive
  // for the call. Its console line shows `shown`, or "blob(N bytes)" when that is empty.
  struct Blob {
    std::span<const std::uint8_t> bytes;
    std::string_view shown;
  };
  // An argument as callers hand it over: none, boolean, integer, real or text (each sent as a
  // float32), or an int32 or a blob.
  using Arg = std::variant<std::monostate, bool, std::int64_t, double, std::string, Int32, Blob>;
  struct Message {
    std::string_view address;
    std::span<const Arg> args;
  };
  struct Pair {
    std::string address;
    std::vector<Arg> values;  // one number, or the elements of a list
  };

  using Form = SendForm;
  using Spread = SendSpread;

  explicit OSCSender(std::string ip = "127.0.0.1", std::int64_t port = 7000,
                     double min_interval = 0.0, std::shared_ptr<Clock> clock = system_clock());
  ~OSCSender();
  OSCSender(const OSCSender&) = delete;
  OSCSender& operator=(const OSCSender&) = delete;

  void set_target(std::string ip, std::int64_t port);
  // Sockets made from now on may send to broadcast and multicast addresses (UdpSocket).
  void set_allow_broadcast(bool on);
  // How often a failing send is said at most.
  static constexpr double kFailureReportEvery = 60.0;
  void set_min_interval(double seconds);
  // The resolved IPv4 literal actually used, and the port.
  std::pair<std::string, std::int64_t> get_target() const;

  // One message, one datagram, one console line. Never throws for network or value problems.
  void send(std::string_view address, std::span<const Arg> args);
  void send(std::string_view address, std::initializer_list<Arg> args = {}) {
    send(address, std::span<const Arg>(args.begin(), args.size()));
  }
  // A burst: one throttle decision for all; the first pair that fails to go ends the burst.
  void send_many(std::span<const Pair> pairs);
  // The publishing tick: each message as send() handles it (same datagrams, order and lines),
  // in slices of form().burst datagrams spread as `spread` says (the slices still waiting when it
  // says to hurry are dropped), each slice handed to the kernel in one call, and the lines of
  // all that went out written in one console write at the end; or packed in bundles; or without
  // lines (form()). One call at a time: a second waits for the first.
  // `layout`, when not 0, is the caller's word that the messages have the addresses and argument
  // kinds (tags, blob sizes) they had at the last call with that layout: the datagrams are then
  // not encoded again, only their values written over. 0 encodes every message.
  void send_each(std::span<const Message> messages, const Spread& spread = {},
                 std::uint64_t layout = 0);

  // One tick for several senders, each with its own messages (the same values in its own form):
  // as send_each for each, their slices interleaved in time over the same window, so every
  // destination gets the tick at once. At most kMaxTickJobs; a sender appears once. Callers
  // that may run at the same time give the senders in the same order (each one's tick lock is
  // taken in turn).
  struct TickJob {
    OSCSender* sender = nullptr;
    std::span<const Message> messages;
    std::uint64_t layout = 0;
  };
  static constexpr std::size_t kMaxTickJobs = 8;
  static void send_ticks(std::span<const TickJob> jobs, const Spread& spread = {});

  void set_form(const Form& form);
  Form form() const;
  // Messages that have left through this sender, from any operation. Any thread.
  std::uint64_t messages_sent() const { return messages_sent_.load(std::memory_order_relaxed); }

  // Host to dotted-quad IPv4 literal; throws std::runtime_error when there is none.
  static std::string to_ipv4_literal(std::string_view host, std::int64_t port);
  // Any argument as a finite double; NaN, infinities and what does not convert give 0.0.
  static double safe_num(const Arg& value);
  // The argument as it goes on the wire: Int32 and Blob as such, anything else safe_num's float.
  static osc::WireArg wire_arg(const Arg& value);
  // Resolves the target and makes a new client. `report`: a target that cannot be used is said
  // in a WARN line (set by the caller; not on the retries of a send).
  void rebuild(bool report = true);
  bool throttle_ok();

 private:
  struct Client {
    osc::UdpSocket socket;
    sockaddr_in to{};
    bool addressable = false;  // false for a port outside 0..65535: every send fails
  };
  struct Taken {
    std::shared_ptr<const Client> client;
    std::string ip;
    std::int64_t port = 0;
  };
  Taken take_client();
  bool throttle_on() const;
  // Says the error of the datagrams `taken` lost since the last look, unless one was said less
  // than kFailureReportEvery ago. Call without holding lock_.
  void report_failure(const Taken& taken);

  // One tick's work, kept between ticks so a tick allocates nothing once the rig is known.
  struct Scratch {
    std::vector<osc::WireArg> values;      // the normalised arguments of every message
    std::vector<std::size_t> value_start;  // per accepted message, into `values`, plus the end
    std::vector<std::size_t> source;       // per accepted message, its index in the input
    std::vector<std::uint8_t> buffer;      // every datagram, back to back
    std::vector<std::size_t> offsets;      // per datagram, into `buffer`, plus the end
    std::vector<std::size_t> first;        // per datagram, its first accepted message, plus the end
    std::vector<std::span<const std::uint8_t>> datagrams;
    std::unique_ptr<bool[]> sent;
    std::size_t sent_capacity = 0;
    // The tick's lines are the first `lines_size` characters of `lines`, which keeps its size
    // from tick to tick so that laying them out never clears memory first.
    std::string lines;
    std::size_t lines_size = 0;
    std::vector<std::size_t> line_end;  // per datagram, where its lines end in `lines`
    // Per encoded message, "[OSC OUT] {address} ", back to back: read in one sweep where the
    // addresses lie scattered over the rig's memory. Emptied by each encoding, made by the first
    // tick that prints after it, and kept while the layout is.
    std::string heads;
    std::vector<std::size_t> head_end;  // per encoded message, where its head ends in `heads`
    std::string payload;  // a payload other than one float, laid out before it is copied
    NumberTexts numbers;  // the values' texts in the lines, kept from tick to tick
    // The layout the datagrams were encoded for: a tick of the same layout in the same packing
    // only has its values written over in `buffer`.
    std::vector<std::size_t> arg_at;  // per entry of `values`, its offset in `buffer`
    std::uint64_t layout = 0;         // 0: none to reuse
    std::size_t inputs = 0;           // the messages encoded, accepted or not
    bool bundle = false;
    std::size_t bundle_bytes = 0;
    // Ticks send through a socket aimed at their target (UdpSocket::aim), but not for a while
    // after an aimed tick that did not go in one call a slice: an aimed socket learns of each
    // refusal, and a target port nobody listens on would cost a system call a datagram. Until
    // this time ticks send unaimed.
    MonoTime aim_after{};
  };
  // Encodes the accepted messages into scratch_ as datagrams; false when none is left.
  bool encode_tick(std::span<const Message> messages, const Form& form, std::uint64_t layout);
  // True when scratch_ holds the datagrams of `layout` in this packing.
  bool holds_layout(std::span<const Message> messages, const Form& form,
                    std::uint64_t layout) const;
  // Writes the values of `messages` over those in scratch_; false, leaving it to be encoded
  // anew, when one has no wire form.
  bool rewrite_values(std::span<const Message> messages);
  // Sends datagrams [begin, end) of scratch_ to `to` (nullptr: where the socket is aimed),
  // noting in `sent` which went. False when the kernel took them in more calls than one.
  bool send_slice(const Taken& taken, const sockaddr_in* to, std::size_t begin, std::size_t end);
  // The lines of every datagram in scratch_, as send() prints them, into its `lines`.
  void format_lines(const Taken& taken, std::span<const Message> messages);
  // Takes out of scratch_'s `lines` those of the datagrams that did not go: from `tried` on,
  // and those before it whose send failed.
  void keep_sent_lines(std::size_t tried);

  const std::shared_ptr<Clock> clock_;
  std::atomic<std::uint64_t> messages_sent_{0};
  // Serialises send_each and guards scratch_. Held while a tick sends, sleeps between its
  // slices and prints; taken before lock_ and the console's lock, never while holding them.
  std::mutex tick_mutex_;
  Scratch scratch_;
  // Guards every field below. A leaf below Backend's lock: held while a rebuild resolves the
  // host, never while sending or printing.
  mutable std::mutex lock_;
  std::string ip_;
  std::int64_t port_;
  std::string ipv4_ = "127.0.0.1";
  std::shared_ptr<const Client> client_;
  double min_interval_;
  double last_ = 0.0;
  Form form_;
  bool allow_broadcast_ = false;
  std::optional<double> last_failure_report_;  // monotonic
};

}  // namespace ondula
