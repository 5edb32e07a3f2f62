// The remote routes of feedback to controllers: /ondula/feedback/add, remove and list, and
// /ondula/sync.
#include <arpa/inet.h>
#include <fmt/format.h>

#include <cmath>

#include "base/console.h"
#include "base/number_format.h"
#include "base/text.h"
#include "core/backend.h"
#include "core/feedback_sender.h"
#include "core/osc_in.h"
#include "osc/encoder.h"
#include "osc/udp_socket.h"

namespace ondula {
namespace {

struct HostPort {
  std::string host;
  std::int64_t port = 0;
};

// s host, i port; or one s "HOST:PORT", as --feedback takes it.
std::optional<HostPort> host_and_port(const std::vector<Value>& values) {
  if (values.empty() || !values[0].is_text()) return std::nullopt;
  const std::string text = values[0].to_text();
  if (values.size() == 1) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto port = parse_real(text.substr(colon + 1));
    if (!port || *port != std::floor(*port) || std::fabs(*port) > 1e9) return std::nullopt;
    return HostPort{text.substr(0, colon), static_cast<std::int64_t>(*port)};
  }
  if (!values[1].is_number() || values[1].is_bool()) return std::nullopt;
  const double port = values[1].to_real();
  if (port != std::floor(port) || std::fabs(port) > 1e9) return std::nullopt;
  return HostPort{text, static_cast<std::int64_t>(port)};
}

std::optional<sockaddr_in> sender_address(const OSCInServer::Sender& sender) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(sender.port));
  if (sender.ip.empty() || ::inet_pton(AF_INET, sender.ip.c_str(), &to.sin_addr) != 1)
    return std::nullopt;
  return to;
}

}  // namespace

bool OSCInServer::route_feedback(std::string_view command, const std::vector<Value>& values) {
  FeedbackSender& feedback = backend_.feedback();
  if (command == "list") {
    const std::vector<std::string> list = feedback.destinations();
    console_line(fmt::format("[OSC IN] -> feedback_list() = [{}]", feedback.destinations_text()),
                 LineKind::per_message);
    // The list goes back to whoever asked, as /ondula/effect/list does.
    const std::optional<sockaddr_in> to = sender_address(current_sender());
    if (!to) return true;
    std::vector<std::uint8_t> datagram;
    osc::encode_text_message("/ondula/feedback/list", list, datagram);
    if (!osc::UdpSocket().send_to(*to, datagram)) {
      const Sender sender = current_sender();
      console_line(fmt::format("[OSC IN] WARN: the feedback list could not be sent to {}:{}",
                               sender.ip, sender.port),
                   LineKind::per_message);
    }
    return true;
  }
  if (command != "add" && command != "remove") return false;
  const std::optional<HostPort> where = host_and_port(values);
  if (!where) {
    console_line(fmt::format("[OSC IN] WARN: /ondula/feedback/{} needs a host (s) and a port (i), "
                             "or one \"HOST:PORT\" (s)",
                             command),
                 LineKind::per_message);
    return true;
  }
  const std::string shown = fmt::format("{}:{}", remote_text(where->host, false), where->port);
  console_line(fmt::format("[OSC IN] -> feedback_{}({}, {})", command, remote_text(where->host),
                           where->port),
               LineKind::per_message);
  const std::optional<std::string> problem = command == "add"
                                                 ? feedback.add(where->host, where->port)
                                                 : feedback.remove(where->host, where->port);
  if (problem) {
    console_line(
        fmt::format("[OSC IN] WARN: feedback {} refused for {}: {}", command, shown, *problem),
        LineKind::per_message);
  }
  return true;
}

void OSCInServer::route_sync(const std::vector<Value>& values) {
  std::optional<sockaddr_in> to;
  std::string where = "the feedback destinations";
  if (values.empty()) {
    const Sender sender = current_sender();
    to = sender_address(sender);
    if (!to) {
      console_line("[OSC IN] WARN: sync without a sender to answer; nothing sent",
                   LineKind::per_message);
      return;
    }
    where = fmt::format("{}:{}", sender.ip, sender.port);
  }
  console_line(fmt::format("[OSC IN] -> sync(to {})", where), LineKind::per_message);
  if (!backend_.feedback().request_sync(to)) {
    console_line(fmt::format("[OSC IN] WARN: sync refused: {} syncs are waiting already",
                             FeedbackSender::kMaxWaitingSyncs),
                 LineKind::per_message);
  }
}

}  // namespace ondula
