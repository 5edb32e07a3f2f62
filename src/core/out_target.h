#pragma once

// The output's destination as an operator gives it: on the command line, in the environment, or
// over remote control. Checked before it replaces the one in use, so a typo never sends the show
// to the local host without a word.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondula {

struct OutTarget {
  std::string host;
  int port = 0;
};

// What kind of address `ipv4` (a dotted quad) is when it reaches more than one host, or none:
// "a broadcast address" (255.255.255.255 or a local interface's broadcast address), "a multicast
// address" (224.0.0.0/4) or "the unspecified address" (0.0.0.0).
std::optional<std::string> broadcast_kind(std::string_view ipv4);

// What is wrong with (host, port) as a destination, or nullopt when it can be used: the port must
// be 1 to 65535 and the host (surrounding blanks aside) a dotted quad or a name that resolves to
// an IPv4 address (this may ask the resolver, and block while it answers). Without
// `allow_broadcast` (--allow-broadcast) an address of broadcast_kind is refused: sends there fail
// without SO_BROADCAST, or reach hosts nobody chose.
std::optional<std::string> out_target_problem(std::string_view host, std::int64_t port,
                                              bool allow_broadcast = false);

// "HOST:PORT" (the last colon separates them; the host is trimmed). Throws std::invalid_argument
// with the reason when the text or the target is not usable.
OutTarget parse_out_target(std::string_view text, bool allow_broadcast = false);

// How one destination takes a tick: as the output's settings say (--bundle, --out-blob), one
// datagram per message, OSC bundles, or universe blobs for the targets on DMX slots.
enum class OutForm { follow, message, bundle, blob };

// The output sends every tick to each of at most kMaxOutDestinations destinations.
inline constexpr std::size_t kMaxOutDestinations = 8;

struct OutDestination {
  std::string host;
  int port = 0;
  OutForm form = OutForm::follow;

  bool same_place(const OutDestination& other) const {
    return host == other.host && port == other.port;
  }
  bool operator==(const OutDestination&) const = default;
};

// "follow", "message", "bundle", "blob".
std::string_view out_form_name(OutForm form);
std::optional<OutForm> parse_out_form(std::string_view name);

// "HOST:PORT", or "HOST:PORT,FORM" for a form other than follow: what --out takes and
// /ondula/out/list answers.
std::string out_destination_text(const OutDestination& destination);
// Reads out_destination_text's form, checking the target as parse_out_target does. Throws
// std::invalid_argument with the reason.
OutDestination parse_out_destination(std::string_view text, bool allow_broadcast = false);
// Every destination's text, joined by ", ".
std::string out_destinations_text(const std::vector<OutDestination>& destinations);

}  // namespace ondula
