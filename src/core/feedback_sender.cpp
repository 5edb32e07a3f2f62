#include "core/feedback_sender.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <span>
#include <system_error>
#include <utility>

#include "base/console.h"
#include "base/quietly.h"
#include "base/text.h"
#include "base/thread_priority.h"
#include "core/backend.h"
#include "core/out_target.h"
#include "core/route_snapshot.h"
#include "core/route_value.h"
#include "osc/osc_out.h"

namespace ondula {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A failing destination is said at most this often.
constexpr auto kFailureReportEvery = std::chrono::seconds(60);
// Addresses sent to more than a period ago are forgotten once the record grows past this.
constexpr std::size_t kLastSentKept = 4096;

bool same(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// (host, port) as a socket address; nothing when the host has no IPv4 address.
std::optional<sockaddr_in> resolve(std::string_view host, std::int64_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<std::uint16_t>(port));
  try {
    const std::string ipv4 = OSCSender::to_ipv4_literal(host, port);
    if (::inet_pton(AF_INET, ipv4.c_str(), &out.sin_addr) != 1) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

std::string address_text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return fmt::format("{}:{}", ip, ntohs(a.sin_port));
}

// Where the output goes, resolved; nothing when its host resolves to no address (it then sends
// nowhere either).
// Every place the output goes, so that no feedback is sent to any of them.
std::vector<sockaddr_in> output_addresses(const Backend& backend) {
  std::vector<sockaddr_in> out;
  for (const OutDestination& d : backend.out_destinations()) {
    if (const auto a = resolve(d.host, d.port)) out.push_back(*a);
  }
  return out;
}

}  // namespace

FeedbackSender& Backend::feedback() const {
  return *feedback_;
}

FeedbackSender::FeedbackSender(Backend& backend) : backend_(backend) {}

FeedbackSender::~FeedbackSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  subscription_.reset();
}

std::optional<std::string> FeedbackSender::add(std::string_view host_given, std::int64_t port) {
  const std::string host(trim(host_given));
  const bool broadcast = backend_.allow_broadcast();
  if (auto problem = out_target_problem(host, port, broadcast)) return problem;
  const std::optional<sockaddr_in> address = resolve(host, port);
  if (!address) return fmt::format("host {} has no IPv4 address", remote_text(host));
  for (const sockaddr_in& output : output_addresses(backend_)) {
    if (same(output, *address)) {
      return fmt::format("{} is where the output goes; feedback never goes there",
                         address_text(*address));
    }
  }
  const std::string text = fmt::format("{}:{}", host, port);
  std::size_t count = 0;
  std::string list;
  {
    std::lock_guard lock(mutex_);
    for (const Destination& d : destinations_) {
      if (same(d.address, *address))
        return fmt::format("{} is a feedback destination already", d.text);
    }
    if (destinations_.size() >= kMaxDestinations) {
      return fmt::format("{} feedback destinations already, the most there can be",
                         kMaxDestinations);
    }
    destinations_.push_back({text, *address});
    count = destinations_.size();
  }
  start_once();
  // A broadcast destination was allowed above: the socket must be let send there.
  if (broadcast) socket_->allow_broadcast();
  console_line(fmt::format("[Feedback] Every change now goes to {} too ({} of {} destinations)",
                           remote_text(text, false), count, kMaxDestinations));
  backend_.changes().publish(std::string(kFeedbackAddress), Value(destinations_text()));
  return std::nullopt;
}

std::optional<std::string> FeedbackSender::remove(std::string_view host_given, std::int64_t port) {
  const std::string host(trim(host_given));
  const std::string text = fmt::format("{}:{}", host, port);
  // As it was added, or any name of the same address: a name that no longer resolves can still
  // be removed by its text.
  sockaddr_in address{};
  bool resolved = false;
  if (port >= 1 && port <= 65535) {
    if (const auto a = resolve(host, port)) {
      address = *a;
      resolved = true;
    }
  }
  std::size_t left = 0;
  std::string removed;
  {
    std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(destinations_.begin(), destinations_.end(), [&](const Destination& d) {
          return d.text == text || (resolved && same(d.address, address));
        });
    if (it == destinations_.end()) {
      return fmt::format("{} is no feedback destination", remote_text(text, false));
    }
    removed = it->text;
    destinations_.erase(it);
    left = destinations_.size();
  }
  console_line(fmt::format("[Feedback] No more feedback to {} (destinations left: {})",
                           remote_text(removed, false), left));
  backend_.changes().publish(std::string(kFeedbackAddress), Value(destinations_text()));
  return std::nullopt;
}

void FeedbackSender::clear() {
  {
    std::lock_guard lock(mutex_);
    if (destinations_.empty()) return;
    destinations_.clear();
  }
  backend_.changes().publish(std::string(kFeedbackAddress), Value(std::string()));
}

std::vector<std::string> FeedbackSender::destinations() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Destination& d : destinations_)
    out.push_back(d.text);
  return out;
}

std::string FeedbackSender::destinations_text() const {
  std::string out;
  for (const std::string& d : destinations()) {
    if (!out.empty()) out += ", ";
    out += d;
  }
  return out;
}

bool FeedbackSender::request_sync(std::optional<sockaddr_in> to) {
  {
    std::lock_guard lock(mutex_);
    const bool waiting = std::any_of(syncs_.begin(), syncs_.end(), [&](const SyncRequest& r) {
      return r.to.has_value() == to.has_value() && (!to || same(*r.to, *to));
    });
    if (!waiting) {
      if (syncs_.size() >= kMaxWaitingSyncs) return false;
      syncs_.push_back({to});
    }
  }
  start_once();
  cv_.notify_all();
  return true;
}

void FeedbackSender::start_once() {
  std::call_once(started_, [this] {
    socket_ = std::make_unique<osc::UdpSocket>();
    subscription_ = backend_.changes().subscribe([this] {
      {
        std::lock_guard lock(mutex_);
        changes_waiting_ = true;
      }
      cv_.notify_all();
    });
    thread_ = std::thread([this] { run(); });
  });
}

void FeedbackSender::run() {
  ::pthread_setname_np(::pthread_self(), "Feedback");  // as ps and top show it
  // A thread that cannot be made kinder still sends; only its priority differs.
  quietly([] { lower_thread_priority(kNiceSteps); });
  period_ = read_period();
  note_output_change();
  for (;;) {
    bool take = false;
    std::optional<SyncRequest> sync;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [this] { return stopping_ || changes_waiting_ || !syncs_.empty(); };
      if (held_.empty()) {
        cv_.wait(lock, ready);
      } else {
        const auto due =
            std::min_element(held_.begin(), held_.end(), [](const Held& a, const Held& b) {
              return a.due < b.due;
            })->due;
        cv_.wait_until(lock, due, ready);
      }
      if (stopping_) return;
      take = std::exchange(changes_waiting_, false);
      if (!syncs_.empty()) {
        sync = syncs_.front();
        syncs_.pop_front();
      }
    }
    pass_changes(take ? subscription_->take() : std::vector<Change>{});
    if (sync) run_sync(*sync);
  }
}

void FeedbackSender::pass_changes(std::vector<Change> changes) {
  const auto now = SteadyClock::now();
  std::vector<Change> ready;
  for (Change& change : changes) {
    if (change.address == kRigAddress) continue;
    if (change.address == "/ondula/out/rate") period_ = read_period();
    if (change.address == "/ondula/out/target" || change.address == "/ondula/out/destinations")
      note_output_change();
    // A value waiting already is replaced in its place, so an older one never follows it out.
    if (const auto held = held_index_.find(change.address); held != held_index_.end()) {
      held_[held->second].change = std::move(change);
      continue;
    }
    const auto last = last_sent_.find(change.address);
    if (last == last_sent_.end() || now - last->second >= period_) {
      ready.push_back(std::move(change));
      continue;
    }
    // Sent within this period: the latest value waits for the period's end.
    const auto due = last->second + period_;
    held_index_.emplace(change.address, held_.size());
    held_.push_back({std::move(change), due});
  }
  if (!held_.empty()) {
    std::vector<Held> still;
    for (Held& h : held_) {
      if (h.due <= now) {
        ready.push_back(std::move(h.change));
      } else {
        still.push_back(std::move(h));
      }
    }
    held_ = std::move(still);
    held_index_.clear();
    for (std::size_t i = 0; i < held_.size(); ++i)
      held_index_.emplace(held_[i].change.address, i);
  }
  if (ready.empty()) return;
  const std::vector<sockaddr_in> to = current_targets();
  if (to.empty()) return;
  const Datagrams datagrams = encode_changes(ready);
  send_paced(datagrams, to);
  const auto sent_at = SteadyClock::now();
  for (const Change& change : ready)
    last_sent_[change.address] = sent_at;
  if (last_sent_.size() > kLastSentKept) {
    std::erase_if(last_sent_, [&](const auto& entry) { return sent_at - entry.second >= period_; });
  }
}

FeedbackSender::Datagrams FeedbackSender::encode_changes(const std::vector<Change>& changes) {
  Datagrams out;
  for (const Change& change : changes) {
    const std::optional<RouteRef> ref = route_of(change.address);
    if (!ref || ref->row->is_command() || !ref->row->readable()) continue;
    Value value = change.value;
    // A target's key that went back to its group: the value it reads now.
    if (value.is_none()) {
      value = ref->is_group_key() ? backend_.read_param(ref->reference(), ref->row->key)
                                  : backend_.read(change.address);
    }
    if (value.is_none()) value = ref->row->default_value;
    std::vector<std::uint8_t> datagram;
    if (encode_route_value(change.address, *ref->row, value, datagram))
      out.push_back(std::move(datagram));
  }
  return out;
}

void FeedbackSender::run_sync(const SyncRequest& request) {
  const std::vector<sockaddr_in> to = request.to ? std::vector{*request.to} : current_targets();
  const std::string where =
      request.to ? address_text(*request.to) : fmt::format("{} feedback destinations", to.size());
  if (to.empty()) {
    console_line("[Feedback] Sync: there is no feedback destination to send to",
                 LineKind::per_message);
    return;
  }
  const auto start = SteadyClock::now();
  Datagrams datagrams;
  for (const RouteValue& v : route_snapshot(backend_)) {
    std::vector<std::uint8_t> datagram;
    if (encode_route_value(v.address, *v.row, v.value, datagram))
      datagrams.push_back(std::move(datagram));
  }
  if (!send_paced(datagrams, to)) return;
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  console_line(fmt::format("[Feedback] Sync: {} values sent to {} in {:.2f} s", datagrams.size(),
                           where, seconds),
               LineKind::per_message);
}

std::vector<sockaddr_in> FeedbackSender::current_targets() {
  std::vector<Destination> destinations;
  {
    std::lock_guard lock(mutex_);
    destinations = destinations_;
  }
  std::vector<sockaddr_in> out;
  for (const Destination& d : destinations) {
    const bool is_output = std::any_of(output_.begin(), output_.end(),
                                       [&](const sockaddr_in& o) { return same(o, d.address); });
    if (!is_output) {
      out.push_back(d.address);
      continue;
    }
    // The output moved onto a feedback destination: the show's messages go there, so feedback
    // does not, and the operator is told once.
    if (std::find(skipped_.begin(), skipped_.end(), d.text) == skipped_.end()) {
      skipped_.push_back(d.text);
      console_line(
          fmt::format("[Feedback] WARN: {} is where the output goes now; no feedback goes there",
                      remote_text(d.text, false)));
    }
  }
  return out;
}

bool FeedbackSender::send_paced(const Datagrams& datagrams, const std::vector<sockaddr_in>& to) {
  std::array<std::span<const std::uint8_t>, kSliceDatagrams> slice;
  std::array<bool, kSliceDatagrams> sent{};
  for (std::size_t first = 0; first < datagrams.size(); first += kSliceDatagrams) {
    if (first > 0) {
      std::unique_lock lock(mutex_);
      if (cv_.wait_for(lock, kSlicePause, [this] { return stopping_; })) return false;
    }
    const std::size_t count = std::min(kSliceDatagrams, datagrams.size() - first);
    for (std::size_t i = 0; i < count; ++i)
      slice[i] = datagrams[first + i];
    for (const sockaddr_in& address : to) {
      socket_->send_batch(&address, std::span(slice.data(), count), std::span(sent.data(), count));
      sent_.fetch_add(
          static_cast<std::uint64_t>(std::count(sent.begin(), sent.begin() + count, true)),
          std::memory_order_relaxed);
    }
  }
  report_failures();
  return true;
}

void FeedbackSender::report_failures() {
  const int error = socket_->take_error();
  if (error == 0) return;
  const auto now = SteadyClock::now();
  if (last_failure_report_ != SteadyClock::time_point{} &&
      now - last_failure_report_ < kFailureReportEvery)
    return;
  last_failure_report_ = now;
  console_line(
      fmt::format("[Feedback] WARN: feedback could not be sent: {} (said at most once a "
                  "minute)",
                  std::error_code(error, std::system_category()).message()));
}

void FeedbackSender::note_output_change() {
  output_ = output_addresses(backend_);
}

SteadyClock::duration FeedbackSender::read_period() const {
  const double rate = std::max(backend_.real("/ondula/out/rate"), Backend::kMinOutRateHz);
  return std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::duration<double>(1.0 / rate));
}

}  // namespace ondula
