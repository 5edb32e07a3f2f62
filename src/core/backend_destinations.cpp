// Backend: the output's destinations, each with a sender of its own.
#include <fmt/format.h>

#include <climits>
#include <stdexcept>

#include "base/console.h"
#include "base/text.h"
#include "core/backend.h"
#include "osc/osc_out.h"

namespace ondula {

SendForm Backend::sender_form(const SendForm& output, OutForm form) {
  SendForm f = output;
  if (form == OutForm::message) f.bundle = false;
  if (form == OutForm::bundle) f.bundle = true;
  return f;
}

Backend::Senders Backend::senders() const {
  Senders out;
  std::lock_guard lock(outs_mutex_);
  for (const Out& o : outs_) {
    out.sender[out.count] = o.sender;
    out.form[out.count] = o.where.form;
    ++out.count;
  }
  return out;
}

std::uint64_t Backend::messages_sent() const {
  std::lock_guard lock(outs_mutex_);
  std::uint64_t sum = retired_messages_;
  for (const Out& o : outs_)
    sum += o.sender->messages_sent();
  return sum;
}

std::vector<OutDestination> Backend::out_destinations() const {
  std::vector<OutDestination> list;
  std::lock_guard lock(outs_mutex_);
  for (const Out& o : outs_)
    list.push_back(o.where);
  return list;
}

void Backend::set_osc_out_target(const Value& host, const Value& port) {
  const std::int64_t p = port.to_integer();  // throws before anything changes
  if (p < INT_MIN || p > INT_MAX) {
    throw std::out_of_range("port out of range: " + port.repr());
  }
  std::string ip = host.is_none() ? std::string() : std::string(trim(host.to_text()));
  if (ip.empty()) ip = "127.0.0.1";
  // The first destination's sender takes the new target (its name resolved outside every lock
  // of Backend's); the others go.
  std::shared_ptr<OSCSender> first;
  {
    std::lock_guard lock(outs_mutex_);
    first = outs_.front().sender;
  }
  first->set_target(ip, p);
  bool dropped;
  {
    Lock lock(mutex_);
    osc_out_ip_ = ip;
    osc_out_port_ = static_cast<int>(p);
    std::lock_guard outs(outs_mutex_);
    dropped = outs_.size() > 1;
    for (std::size_t k = 1; k < outs_.size(); ++k)
      retired_messages_ += outs_[k].sender->messages_sent();
    outs_.resize(1);
    outs_.front() = {{ip, static_cast<int>(p), OutForm::follow}, first};
    first->set_form(sender_form(out_form_, OutForm::follow));
  }
  changes_.publish("/ondula/out/target", fmt::format("{}:{}", ip, p));
  changes_.publish("/ondula/out/destinations", out_destinations_text(out_destinations()));
  console_line(fmt::format("[Backend] OSC OUT target set to {}:{}", remote_text(ip, false), p));
  if (dropped) console_line("[Backend] OSC OUT the other destinations were removed");
}

void Backend::set_out_destinations(const std::vector<OutDestination>& destinations) {
  if (destinations.empty()) throw std::invalid_argument("the output needs a destination");
  if (destinations.size() > kMaxOutDestinations) {
    throw std::invalid_argument(
        fmt::format("at most {} destinations, not {}", kMaxOutDestinations, destinations.size()));
  }
  for (std::size_t a = 0; a < destinations.size(); ++a) {
    for (std::size_t b = a + 1; b < destinations.size(); ++b) {
      if (destinations[a].same_place(destinations[b])) {
        throw std::invalid_argument(
            fmt::format("{}:{} is given twice", destinations[a].host, destinations[a].port));
      }
    }
  }
  // A place that stays keeps its sender; a new one gets its own, made (and its name resolved)
  // outside every lock of Backend's.
  std::vector<Out> next;
  {
    std::lock_guard lock(outs_mutex_);
    for (const OutDestination& d : destinations) {
      Out out{d, nullptr};
      for (const Out& o : outs_) {
        if (o.where.same_place(d)) out.sender = o.sender;
      }
      next.push_back(std::move(out));
    }
  }
  for (Out& out : next) {
    if (out.sender) continue;
    out.sender = std::make_shared<OSCSender>(out.where.host, out.where.port, 0.0, clock_);
    if (allow_broadcast()) out.sender->set_allow_broadcast(true);
  }
  std::string before;
  {
    Lock lock(mutex_);
    before = fmt::format("{}:{}", osc_out_ip_, osc_out_port_);
    osc_out_ip_ = next.front().where.host;
    osc_out_port_ = next.front().where.port;
    std::lock_guard outs(outs_mutex_);
    for (const Out& o : outs_) {
      const bool kept =
          std::any_of(next.begin(), next.end(), [&](const Out& n) { return n.sender == o.sender; });
      if (!kept) retired_messages_ += o.sender->messages_sent();
    }
    for (const Out& o : next)
      o.sender->set_form(sender_form(out_form_, o.where.form));
    outs_ = std::move(next);
  }
  const std::vector<OutDestination> now = out_destinations();
  const std::string first = fmt::format("{}:{}", now.front().host, now.front().port);
  if (first != before) changes_.publish("/ondula/out/target", first);
  const std::string text = out_destinations_text(now);
  changes_.publish("/ondula/out/destinations", text);
  console_line(fmt::format("[Backend] OSC OUT destinations: {}", remote_text(text, false)));
}

void Backend::add_out_destination(const OutDestination& destination) {
  std::vector<OutDestination> list = out_destinations();
  const auto same = std::find_if(
      list.begin(), list.end(), [&](const OutDestination& d) { return d.same_place(destination); });
  if (same != list.end()) {
    same->form = destination.form;
  } else if (list.size() == kMaxOutDestinations) {
    throw std::length_error(fmt::format("the output has {} destinations already, the most it takes",
                                        kMaxOutDestinations));
  } else {
    list.push_back(destination);
  }
  set_out_destinations(list);
}

bool Backend::remove_out_destination(std::string_view host, int port) {
  std::vector<OutDestination> list = out_destinations();
  const OutDestination place{std::string(trim(host)), port};
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const OutDestination& d) { return d.same_place(place); });
  if (found == list.end()) return false;
  if (list.size() == 1) {
    throw std::logic_error(
        "it is the only destination (/ondula/out/target replaces it, /ondula/out/add adds one)");
  }
  list.erase(found);
  set_out_destinations(list);
  return true;
}

}  // namespace ondula
