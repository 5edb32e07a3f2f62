#include "osc/osc_out.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "base/console.h"
#include "base/number_format.h"
#include "base/quietly.h"
#include "base/text.h"
#include "osc/encoder.h"

namespace ondula {
namespace {

// How long ticks send unaimed after an aimed tick that did not go in one call a slice.
constexpr auto kUnaimedAfterRefusal = std::chrono::seconds(1);

bool is_ipv4_literal(std::string_view s) {
  if (s.empty() || s.size() > 15) return false;
  const std::string text(s);
  in_addr addr{};
  return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool valid_address(std::string_view address) {
  return !address.empty() && address.front() == '/';
}

// One argument as sent: a float in the shared number form (128.0), an int32 plain (128), a blob
// as its caller shows it. Floats go through the writer's kept texts when it has them.
void append_arg(std::string& out, const osc::WireArg& arg, const OSCSender::Arg& source,
                NumberTexts* texts) {
  if (arg.tag == 'i') {
    out.append(std::to_string(static_cast<std::int32_t>(arg.number)));
  } else if (arg.tag == 'b') {
    const auto* blob = std::get_if<OSCSender::Blob>(&source);
    if (blob && !blob->shown.empty()) {
      out.append(blob->shown);
    } else {
      out.append("blob(").append(std::to_string(arg.blob.size())).append(" bytes)");
    }
  } else if (texts) {
    texts->append(out, arg.number);
  } else {
    append_number(out, arg.number);
  }
}

// One argument alone, else "(a, b)".
void append_payload(std::string& out, std::span<const osc::WireArg> values,
                    std::span<const OSCSender::Arg> sources, NumberTexts* texts = nullptr) {
  if (values.size() == 1) {
    append_arg(out, values[0], sources[0], texts);
    return;
  }
  out.push_back('(');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out.append(", ");
    append_arg(out, values[i], sources[i], texts);
  }
  out.push_back(')');
}

// " -> {ip}:{port} {suffix}"
void append_destination(std::string& out, std::string_view ip, std::int64_t port,
                        std::string_view suffix) {
  out.append(" -> ").append(ip).push_back(':');
  out.append(std::to_string(port)).push_back(' ');
  out.append(suffix);
}

// "[OSC OUT] {address} {payload} -> {ip}:{port} {suffix}".
void append_line(std::string& out, std::string_view address, std::span<const osc::WireArg> values,
                 std::span<const OSCSender::Arg> sources, std::string_view ip, std::int64_t port,
                 std::string_view suffix) {
  out.append("[OSC OUT] ").append(address).push_back(' ');
  append_payload(out, values, sources);
  append_destination(out, ip, port, suffix);
}

void normalise(std::span<const OSCSender::Arg> args, std::vector<osc::WireArg>& out) {
  out.clear();
  for (const auto& a : args)
    out.push_back(OSCSender::wire_arg(a));
}

}  // namespace

OSCSender::OSCSender(std::string ip, std::int64_t port, double min_interval,
                     std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : system_clock()),
      ip_(std::move(ip)),
      port_(port),
      min_interval_(std::max(0.0, min_interval)) {
  rebuild();
}

OSCSender::~OSCSender() = default;

std::string OSCSender::to_ipv4_literal(std::string_view host_in, std::int64_t port) {
  if (host_in.empty()) return "127.0.0.1";
  const std::string_view host = trim(host_in);
  const std::string lower = to_lower(host);
  if (lower == "localhost" || lower == "::1") return "127.0.0.1";
  constexpr std::string_view kMapped = "::ffff:";
  if (host.size() > kMapped.size() && lower.starts_with(kMapped)) {
    const std::string_view quad = host.substr(kMapped.size());
    if (is_ipv4_literal(quad)) return std::string(quad);
  }
  if (is_ipv4_literal(host)) return std::string(host);

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  const std::string service = std::to_string(port);
  std::string result;
  if (!name.empty() && ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) == 0) {
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) {
        result = text;
        break;
      }
    }
    ::freeaddrinfo(found);
  }
  if (result.empty()) {
    throw std::runtime_error("IPv6 non supporté dans ce mode (cible='" + std::string(host_in) +
                             "')");
  }
  return result;
}

double OSCSender::safe_num(const Arg& value) {
  double v = 0.0;
  if (const auto* d = std::get_if<double>(&value)) {
    v = *d;
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    v = static_cast<double>(*i);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    v = *b ? 1.0 : 0.0;
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    v = parse_real(*s).value_or(0.0);
  } else if (const auto* n = std::get_if<Int32>(&value)) {
    v = n->value;
  }
  return std::isfinite(v) ? v : 0.0;
}

osc::WireArg OSCSender::wire_arg(const Arg& value) {
  // Most of a tick's values are reals.
  if (const auto* d = std::get_if<double>(&value))
    return osc::WireArg::real(std::isfinite(*d) ? *d : 0.0);
  if (const auto* n = std::get_if<Int32>(&value)) return osc::WireArg::integer(n->value);
  if (const auto* b = std::get_if<Blob>(&value)) return osc::WireArg::bytes(b->bytes);
  return osc::WireArg::real(safe_num(value));
}

void OSCSender::rebuild(bool report) {
  std::string warning;
  {
    std::lock_guard lock(lock_);
    try {
      ipv4_ = to_ipv4_literal(ip_, port_);
    } catch (const std::exception& e) {
      // An unusable target becomes the local host, as it always has, and the operator is told.
      ipv4_ = "127.0.0.1";
      if (report) {
        warning = fmt::format("[OSC OUT] WARN: cannot use target '{}': {}; sending to {}:{}", ip_,
                              e.what(), ipv4_, port_);
      }
    }
    try {
      auto client = std::make_shared<Client>();
      // Refused, the sends there fail and the failure line says why.
      if (allow_broadcast_) (void)client->socket.allow_broadcast();
      client->to.sin_family = AF_INET;
      client->addressable = port_ >= 0 && port_ <= 65535 &&
                            ::inet_pton(AF_INET, ipv4_.c_str(), &client->to.sin_addr) == 1;
      client->to.sin_port = htons(static_cast<std::uint16_t>(client->addressable ? port_ : 0));
      client_ = std::move(client);
    } catch (const std::exception&) {
      // No socket (descriptors exhausted): every send retries the rebuild, and drops its message
      // while this lasts, as a send that fails does.
      client_.reset();
    }
  }
  if (!warning.empty()) console_line(warning);
}

void OSCSender::set_target(std::string ip, std::int64_t port) {
  {
    std::lock_guard lock(lock_);
    ip_ = std::move(ip);
    port_ = port;
  }
  rebuild();
}

void OSCSender::set_allow_broadcast(bool on) {
  {
    std::lock_guard lock(lock_);
    allow_broadcast_ = on;
  }
  rebuild(false);
}

void OSCSender::report_failure(const Taken& taken) {
  if (!taken.client) return;
  const int error = taken.client->socket.take_error();
  if (error == 0) return;
  const double now = clock_->monotonic();
  {
    std::lock_guard lock(lock_);
    if (last_failure_report_ && now - *last_failure_report_ < kFailureReportEvery) return;
    last_failure_report_ = now;
  }
  console_line(
      fmt::format("[OSC OUT] WARN: sending to {}:{} fails: {} (said at most once a minute)",
                  taken.ip, taken.port, std::system_category().message(error)));
}

void OSCSender::set_min_interval(double seconds) {
  std::lock_guard lock(lock_);
  min_interval_ = std::max(0.0, seconds);
}

std::pair<std::string, std::int64_t> OSCSender::get_target() const {
  std::lock_guard lock(lock_);
  return {ipv4_, port_};
}

bool OSCSender::throttle_on() const {
  std::lock_guard lock(lock_);
  return min_interval_ > 0.0;
}

bool OSCSender::throttle_ok() {
  std::lock_guard lock(lock_);
  if (min_interval_ <= 0.0) return true;
  const double now = clock_->monotonic();
  if (now - last_ >= min_interval_) {
    last_ = now;
    return true;
  }
  return false;
}

OSCSender::Taken OSCSender::take_client() {
  bool missing;
  {
    std::lock_guard lock(lock_);
    missing = !client_;
  }
  if (missing) rebuild(false);  // the target was reported when it was set
  std::lock_guard lock(lock_);
  return {client_, ipv4_, port_};
}

void OSCSender::send(std::string_view address, std::span<const Arg> args) {
  if (!valid_address(address)) return;
  if (throttle_on() && !throttle_ok()) return;
  // Nothing on the network side reaches the caller: a message that cannot leave is lost, and
  // its missing console line is what shows it.
  quietly([&] {
    std::vector<osc::WireArg> values;
    normalise(args, values);
    const Taken taken = take_client();
    if (!taken.client || !taken.client->addressable) return;
    std::vector<std::uint8_t> datagram;
    if (!osc::encode_message(address, values, datagram)) return;
    if (!taken.client->socket.send_to(taken.client->to, datagram)) {
      report_failure(taken);
      return;
    }
    messages_sent_.fetch_add(1, std::memory_order_relaxed);
    std::string line;
    append_line(line, address, values, args, taken.ip, taken.port, "(IPv4 only)");
    console_line(line, LineKind::per_message);
  });
}

void OSCSender::send_many(std::span<const Pair> pairs) {
  if (throttle_on() && !throttle_ok()) return;
  // A failure ends the burst; what was sent has printed its lines.
  quietly([&] {
    const Taken taken = take_client();
    if (!taken.client) return;
    std::vector<osc::WireArg> values;
    std::vector<std::uint8_t> datagram;
    std::string line;
    for (const auto& pair : pairs) {
      if (!valid_address(pair.address)) continue;
      normalise(pair.values, values);
      datagram.clear();
      if (!taken.client->addressable || !osc::encode_message(pair.address, values, datagram) ||
          !taken.client->socket.send_to(taken.client->to, datagram)) {
        report_failure(taken);
        return;  // a failed pair ends the burst
      }
      messages_sent_.fetch_add(1, std::memory_order_relaxed);
      line.clear();
      append_line(line, pair.address, values, pair.values, taken.ip, taken.port, "(burst)");
      console_line(line, LineKind::per_message);
    }
  });
}

void OSCSender::set_form(const Form& form) {
  std::lock_guard lock(lock_);
  form_ = form;
}

OSCSender::Form OSCSender::form() const {
  std::lock_guard lock(lock_);
  return form_;
}

bool OSCSender::holds_layout(std::span<const Message> messages, const Form& form,
                             std::uint64_t layout) const {
  const Scratch& s = scratch_;
  if (layout == 0 || layout != s.layout || messages.size() != s.inputs) return false;
  if (form.bundle != s.bundle || (form.bundle && form.bundle_bytes != s.bundle_bytes)) {
    return false;
  }
  return !throttle_on();
}

bool OSCSender::rewrite_values(std::span<const Message> messages) {
  Scratch& s = scratch_;
  for (std::size_t k = 0; k < s.source.size(); ++k) {
    const Message& m = messages[s.source[k]];
    if (m.args.size() != s.value_start[k + 1] - s.value_start[k]) return false;
    for (std::size_t j = 0; j < m.args.size(); ++j) {
      osc::WireArg& value = s.values[s.value_start[k] + j];
      std::uint8_t* const at = s.buffer.data() + s.arg_at[s.value_start[k] + j];
      // A tick's values are reals and whole numbers going over reals: as wire_arg() and the
      // checks below would, without the general conversion.
      const Arg& arg = m.args[j];
      const double* real = std::get_if<double>(&arg);
      const std::int64_t* whole = std::get_if<std::int64_t>(&arg);
      if (value.tag == 'f' && (real || whole)) {
        const double v = real ? *real : static_cast<double>(*whole);
        value.number = std::isfinite(v) ? v : 0.0;
        if (!osc::fits_float32(value.number)) return false;
        osc::rewrite_argument(at, value);
        continue;
      }
      const osc::WireArg next = wire_arg(arg);
      // An argument that would not fit the place of the one before is encoded anew, whatever
      // the caller said; one without a wire form drops its message, which changes the layout.
      if (next.tag != value.tag || next.blob.size() != value.blob.size()) return false;
      if (!osc::has_wire_form(next)) return false;
      value = next;
      osc::rewrite_argument(at, value);
    }
  }
  return true;
}

bool OSCSender::encode_tick(std::span<const Message> messages, const Form& form,
                            std::uint64_t layout) {
  Scratch& s = scratch_;
  // At a steady rig most ticks differ from the last one in their values alone.
  if (holds_layout(messages, form, layout) && rewrite_values(messages)) return !s.source.empty();

  s.layout = 0;
  s.head_end.clear();
  s.arg_at.clear();
  s.values.clear();
  s.value_start.clear();
  s.source.clear();
  s.buffer.clear();
  s.offsets.clear();
  s.first.clear();
  const bool throttled = throttle_on();
  bool dropped_for_values = false;
  std::size_t bytes = 0;
  for (const auto& m : messages) {
    bytes += osc::encoded_size(m.address.size(), m.args.size()) + (form.bundle ? 4 : 0);
    for (const auto& a : m.args) {
      if (const auto* b = std::get_if<Blob>(&a)) bytes += b->bytes.size() + 3;
    }
  }
  s.buffer.reserve(bytes + (form.bundle ? osc::kBundleHeaderSize * (1 + bytes / 256) : 0));

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    // As send(): a message with a bad address, refused by the throttle or with a value that has
    // no float32 form is lost.
    if (!valid_address(m.address)) continue;
    if (throttled && !throttle_ok()) continue;
    const std::size_t value_at = s.values.size();
    for (const auto& a : m.args)
      s.values.push_back(wire_arg(a));
    const std::span<const osc::WireArg> values(s.values.data() + value_at, m.args.size());
    bool encoded;
    std::size_t message_at;
    if (form.bundle) {
      // A new bundle when none is open or the open one cannot take this message; an open bundle
      // still without an element takes it whatever its size.
      const std::size_t element = 4 + osc::encoded_size(m.address.size(), values);
      const bool open = !s.offsets.empty();
      const bool has_elements = open && s.first.back() < s.source.size();
      if (!open ||
          (has_elements && s.buffer.size() - s.offsets.back() + element > form.bundle_bytes)) {
        s.offsets.push_back(s.buffer.size());
        s.first.push_back(s.source.size());
        osc::begin_bundle(s.buffer);
      }
      message_at = s.buffer.size() + 4;  // after the element's size
      encoded = osc::append_bundle_element(m.address, values, s.buffer);
    } else {
      message_at = s.buffer.size();
      encoded = osc::encode_message(m.address, values, s.buffer);
      if (encoded) {
        s.offsets.push_back(message_at);
        s.first.push_back(s.source.size());
      }
    }
    if (!encoded) {
      s.values.resize(value_at);
      dropped_for_values = true;
      continue;
    }
    std::size_t arg_at = message_at + osc::arguments_offset(m.address.size(), values.size());
    for (const auto& value : values) {
      s.arg_at.push_back(arg_at);
      arg_at += osc::argument_size(value);
    }
    s.source.push_back(i);
    s.value_start.push_back(value_at);
  }
  // A layout that a throttle or a value without a wire form shaped holds for this tick only.
  if (!throttled && !dropped_for_values) s.layout = layout;
  s.inputs = messages.size();
  s.bundle = form.bundle;
  s.bundle_bytes = form.bundle_bytes;
  // A last bundle that got no element is no datagram.
  if (!s.first.empty() && s.first.back() == s.source.size()) {
    s.buffer.resize(s.offsets.back());
    s.offsets.pop_back();
    s.first.pop_back();
  }
  if (s.source.empty()) return false;
  s.offsets.push_back(s.buffer.size());
  s.first.push_back(s.source.size());
  s.value_start.push_back(s.values.size());

  const std::size_t count = s.offsets.size() - 1;
  s.datagrams.resize(count);
  for (std::size_t k = 0; k < count; ++k)
    s.datagrams[k] = {s.buffer.data() + s.offsets[k], s.offsets[k + 1] - s.offsets[k]};
  if (s.sent_capacity < count) {
    s.sent.reset(new bool[count]);
    s.sent_capacity = count;
  }
  return true;
}

bool OSCSender::send_slice(const Taken& taken, const sockaddr_in* to, std::size_t begin,
                           std::size_t end) {
  Scratch& s = scratch_;
  const std::span<bool> sent(s.sent.get() + begin, end - begin);
  const bool smooth =
      taken.client->socket.send_batch(to, std::span(s.datagrams).subspan(begin, end - begin), sent);
  std::size_t delivered = 0;
  for (std::size_t d = begin; d < end; ++d) {
    if (sent[d - begin]) delivered += s.first[d + 1] - s.first[d];
  }
  messages_sent_.fetch_add(delivered, std::memory_order_relaxed);
  return smooth;
}

void OSCSender::format_lines(const Taken& taken, std::span<const Message> messages) {
  Scratch& s = scratch_;
  std::string destination;  // the same for all
  append_destination(destination, taken.ip, taken.port, "(IPv4 only)\n");
  // No heads: encoded anew since the last lines (a tick that prints has at least one message).
  if (s.head_end.empty()) {
    s.heads.clear();
    for (const std::size_t input : s.source) {
      s.heads.append("[OSC OUT] ").append(messages[input].address).push_back(' ');
      s.head_end.push_back(s.heads.size());
    }
  }
  for (const osc::WireArg& value : s.values) {
    if (value.tag == 'f') s.numbers.prefetch(value.number);
  }
  s.line_end.clear();
  // Each line is written straight into `lines`, grown ahead of it when it might not fit.
  std::size_t at = 0;
  const auto room = [&s, &at](std::size_t size) {
    if (s.lines.size() < at + size) s.lines.resize(std::max(at + size, 2 * s.lines.size()));
    return s.lines.data() + at;
  };
  const auto copy = [](std::string_view text, char* out) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  };
  for (std::size_t d = 0; d + 1 < s.first.size(); ++d) {
    for (std::size_t k = s.first[d]; k < s.first[d + 1]; ++k) {
      const std::string_view head(s.heads.data() + (k == 0 ? 0 : s.head_end[k - 1]),
                                  s.head_end[k] - (k == 0 ? 0 : s.head_end[k - 1]));
      const std::span<const osc::WireArg> values(s.values.data() + s.value_start[k],
                                                 s.value_start[k + 1] - s.value_start[k]);
      char* out;
      if (values.size() == 1 && values[0].tag == 'f') {  // a level: nearly every line
        out = copy(head, room(head.size() + NumberTexts::kRoom + destination.size()));
        out = s.numbers.write(out, values[0].number);
      } else {
        s.payload.clear();
        append_payload(s.payload, values, messages[s.source[k]].args, &s.numbers);
        out = copy(head, room(head.size() + s.payload.size() + destination.size()));
        out = copy(s.payload, out);
      }
      out = copy(destination, out);
      at = static_cast<std::size_t>(out - s.lines.data());
    }
    s.line_end.push_back(at);
  }
  s.lines_size = at;
}

void OSCSender::keep_sent_lines(std::size_t tried) {
  Scratch& s = scratch_;
  std::size_t d = 0;
  while (d < tried && s.sent[d])
    ++d;
  if (d == s.line_end.size()) return;  // every datagram went: the usual tick
  // From the first that did not go, the lines of those that did move up over the gaps.
  std::size_t kept = d == 0 ? 0 : s.line_end[d - 1];
  for (; d < tried; ++d) {
    if (!s.sent[d]) continue;
    const std::size_t from = d == 0 ? 0 : s.line_end[d - 1];
    std::copy(s.lines.begin() + static_cast<std::ptrdiff_t>(from),
              s.lines.begin() + static_cast<std::ptrdiff_t>(s.line_end[d]),
              s.lines.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += s.line_end[d] - from;
  }
  s.lines_size = kept;
}

void OSCSender::send_each(std::span<const Message> messages, const Spread& spread,
                          std::uint64_t layout) {
  const TickJob job{this, messages, layout};
  send_ticks(std::span(&job, 1), spread);
}

void OSCSender::send_ticks(std::span<const TickJob> jobs, const Spread& spread) {
  // What each sender does in this tick; no allocation per tick.
  struct Pace {
    OSCSender* sender = nullptr;
    std::span<const Message> messages;
    Form form;
    Taken taken;
    const sockaddr_in* to = nullptr;
    bool aimed = false;
    bool smooth = true;
    std::size_t count = 0;
    std::size_t per_slice = 0;
    std::size_t slices = 0;
    std::size_t next = 0;  // the next slice to send
    std::size_t tried = 0;
    std::chrono::nanoseconds min_gap{0};
    MonoTime last{};
  };
  std::array<std::unique_lock<std::mutex>, kMaxTickJobs> locks;
  std::array<Pace, kMaxTickJobs> paces;
  std::size_t active = 0;
  // Nothing reaches the publishing tick: the next tick sends fresh values.
  quietly([&] {
    for (const TickJob& job : jobs.first(std::min(jobs.size(), kMaxTickJobs))) {
      locks[active] = std::unique_lock(job.sender->tick_mutex_);
      Pace& p = paces[active];
      p = Pace{};
      p.sender = job.sender;
      p.messages = job.messages;
      p.form = job.sender->form();
      if (!job.sender->encode_tick(job.messages, p.form, job.layout)) {
        locks[active].unlock();
        continue;
      }
      p.taken = job.sender->take_client();
      if (!p.taken.client || !p.taken.client->addressable) {
        locks[active].unlock();
        continue;
      }
      p.count = job.sender->scratch_.datagrams.size();
      p.per_slice = p.form.burst == 0 ? p.count : p.form.burst;
      p.slices = (p.count + p.per_slice - 1) / p.per_slice;
      ++active;
    }
    if (active == 0) return;

    // The window opens when the datagrams are ready, if that is after its start: a tick that
    // took long to compute still spreads its slices, never sending the late ones in one burst.
    const MonoTime begin = std::max(spread.start, std::chrono::steady_clock::now());
    for (Pace& p : std::span(paces).first(active)) {
      // A thread woken late catches up at a third over the pace at most: slices never leave
      // closer than three quarters of their interval, so a late wake-up never turns into a
      // burst either.
      p.min_gap = spread.window * 3 / (4 * static_cast<std::int64_t>(p.slices));
      p.last = begin;
      // Aimed, the kernel keeps the route from one datagram to the next, where an address given
      // with each has it look the route up for every one (2 to 6 % of a datagram's cost on
      // loopback here). Aimed anew each tick, so that a change of the network shows at the next.
      const osc::UdpSocket& socket = p.taken.client->socket;
      p.aimed = begin >= p.sender->scratch_.aim_after ? socket.aim(p.taken.client->to)
                                                      : (socket.unaim(), false);
      p.to = p.aimed ? nullptr : &p.taken.client->to;
    }
    const auto hurried = [&] { return spread.hurry && spread.hurry->load(); };
    for (;;) {
      // The slice due first among all the destinations; every first slice leaves at once.
      Pace* due = nullptr;
      MonoTime due_at{};
      for (Pace& p : std::span(paces).first(active)) {
        if (p.next == p.slices) continue;
        const MonoTime at =
            p.next == 0 ? begin
                        : std::max(begin + spread.window * static_cast<std::int64_t>(p.next) /
                                               static_cast<std::int64_t>(p.slices),
                                   p.last + p.min_gap);
        if (!due || at < due_at) {
          due = &p;
          due_at = at;
        }
      }
      if (!due) break;
      if (due->next > 0) {
        // Stopping: what is left would reach the receivers in one burst, too late to matter.
        if (hurried()) break;
        sleep_until(due_at);
        if (hurried()) break;
        due->last = std::chrono::steady_clock::now();
      }
      const std::size_t k = due->next++;
      due->tried = std::min(due->count, (k + 1) * due->per_slice);
      due->smooth = due->sender->send_slice(due->taken, due->to, k * due->per_slice, due->tried) &&
                    due->smooth;
      // The lines are formatted in one pass once the first slice has left on time: slice by
      // slice, the kernel's work on the datagrams would push the values' kept texts out of the
      // cache each time.
      if (k == 0 && !due->form.quiet) due->sender->format_lines(due->taken, due->messages);
    }
    for (Pace& p : std::span(paces).first(active)) {
      Scratch& s = p.sender->scratch_;
      if (p.aimed && !p.smooth)
        s.aim_after = std::chrono::steady_clock::now() + kUnaimedAfterRefusal;
      // A failing destination is said on its own; the others have had their datagrams.
      if (!p.smooth) p.sender->report_failure(p.taken);
      if (p.form.quiet) continue;
      // One console write per destination and tick: a write costs the file system far more
      // than its bytes, and the lines still follow the datagrams they tell of.
      p.sender->keep_sent_lines(p.tried);
      if (s.lines_size > 0) {
        console_block(std::string_view(s.lines.data(), s.lines_size), LineKind::per_message);
      }
    }
  });
}

}  // namespace ondula
