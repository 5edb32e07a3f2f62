// The remote routes of the output's destinations: /ondula/out/add, remove and list.
#include <arpa/inet.h>
#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "base/console.h"
#include "base/number_format.h"
#include "base/text.h"
#include "core/backend.h"
#include "core/osc_in.h"
#include "osc/encoder.h"
#include "osc/udp_socket.h"

namespace ondula {
namespace {

// s host, i port, as /ondula/out/target reads them: the destination, or what is wrong.
std::optional<std::string> read_place(const std::vector<Value>& values, std::string& host,
                                      std::int64_t& port) {
  if (values.size() < 2 || !values[0].is_text() || !values[1].is_number() || values[1].is_bool())
    return "expected a host (s) and a port (i)";
  host = std::string(trim(values[0].to_text()));
  const double p = values[1].to_real();
  if (p != std::floor(p) || std::fabs(p) > 1e15)
    return fmt::format("port {} is not 1 to 65535", format_number(p));
  if (p < 1 || p > 65535)
    return fmt::format("port {} is not 1 to 65535", static_cast<std::int64_t>(p));
  port = static_cast<std::int64_t>(p);
  return std::nullopt;
}

// One message /ondula/out/list to the asker, a string per destination. A reply that cannot
// leave is said in one line; the list was printed all the same.
void reply_with_destinations(const OSCInServer::Sender& asker,
                             const std::vector<OutDestination>& list) {
  if (asker.ip.empty() || asker.port <= 0) return;  // a route called directly
  std::vector<std::string> texts;
  for (const OutDestination& d : list)
    texts.push_back(out_destination_text(d));
  std::vector<std::uint8_t> datagram;
  osc::encode_text_message("/ondula/out/list", texts, datagram);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(asker.port));
  const bool ok = ::inet_pton(AF_INET, asker.ip.c_str(), &to.sin_addr) == 1 &&
                  osc::UdpSocket().send_to(to, datagram);
  if (!ok) {
    console_line(fmt::format("[OSC IN] WARN: the list of destinations could not be sent to {}:{}",
                             asker.ip, asker.port),
                 LineKind::per_message);
  }
}

}  // namespace

bool OSCInServer::route_out_destinations(std::string_view command,
                                         const std::vector<Value>& values) {
  const auto warn = [](const std::string& text) {
    console_line("[OSC IN] WARN: " + text, LineKind::per_message);
  };
  if (command == "list") {
    const std::vector<OutDestination> list = backend_.out_destinations();
    console_line(fmt::format("[OSC IN] -> out_destinations() = {}",
                             remote_text(out_destinations_text(list), false)),
                 LineKind::per_message);
    reply_with_destinations(current_sender(), list);
    return true;
  }
  if (command != "add" && command != "remove") return false;

  std::string host;
  std::int64_t port = 0;
  std::optional<std::string> problem = read_place(values, host, port);
  OutForm form = OutForm::follow;
  if (!problem && command == "add" && values.size() >= 3) {
    const auto parsed = values[2].is_text() ? parse_out_form(values[2].to_text()) : std::nullopt;
    if (parsed) {
      form = *parsed;
    } else {
      problem =
          fmt::format("the form {} is not follow, message, bundle or blob",
                      values[2].is_text() ? remote_text(values[2].to_text()) : values[2].repr());
    }
  }
  // The same rule as every other target: an address that reaches every host, or none, is
  // refused without --allow-broadcast.
  if (!problem && command == "add")
    problem = out_target_problem(host, port, backend_.allow_broadcast());
  if (problem) {
    warn(fmt::format("destinations unchanged ({}): {}",
                     remote_text(out_destinations_text(backend_.out_destinations()), false),
                     *problem));
    return true;
  }
  const OutDestination destination{host, static_cast<int>(port), form};
  try {
    if (command == "add") {
      console_line(fmt::format("[OSC IN] -> add_out_destination({})",
                               remote_text(out_destination_text(destination))),
                   LineKind::per_message);
      backend_.add_out_destination(destination);
    } else {
      console_line(
          fmt::format("[OSC IN] -> remove_out_destination({}, {})", remote_text(host), port),
          LineKind::per_message);
      if (!backend_.remove_out_destination(host, static_cast<int>(port))) {
        warn(fmt::format("no destination {}:{} to remove", remote_text(host, false), port));
      }
    }
  } catch (const std::exception& e) {
    warn(fmt::format("destinations unchanged: {}", e.what()));
  }
  return true;
}

}  // namespace ondula
