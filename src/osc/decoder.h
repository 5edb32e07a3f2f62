#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ondula::osc {

// Argument types of incoming OSC 1.0 messages that have no natural C++ type.
struct Blob {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};
// NTP time: seconds since 1900 and a binary fraction of a second.
struct TimeTag {
  std::uint32_t seconds = 0;
  std::uint32_t fraction = 0;
  friend bool operator==(const TimeTag&, const TimeTag&) = default;
};
// One character, sent as 32 bits; codes 0..255.
struct Char {
  std::uint8_t code = 0;
  friend bool operator==(const Char&, const Char&) = default;
};
// Colour as 0xRRGGBBAA.
struct Rgba {
  std::uint32_t value = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};
// Port id, status byte, data 1, data 2.
struct Midi {
  std::array<std::uint8_t, 4> bytes{};
  friend bool operator==(const Midi&, const Midi&) = default;
};
struct Nil {
  friend bool operator==(const Nil&, const Nil&) = default;
};
struct Infinitum {
  friend bool operator==(const Infinitum&, const Infinitum&) = default;
};

// One decoded argument, by type tag: i int32, f float, s and S string, b Blob, h int64, d double,
// t TimeTag, c Char, r Rgba, m Midi, T and F bool, N Nil, I Infinitum.
using DecodedArg = std::variant<std::int32_t, float, std::string, Blob, std::int64_t, double,
                                TimeTag, Char, Rgba, Midi, bool, Nil, Infinitum>;

struct DecodedMessage {
  std::string address;
  std::vector<DecodedArg> args;
};

// The messages of one datagram, or the reason it was rejected (then `messages` is empty).
struct DecodeResult {
  std::vector<DecodedMessage> messages;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Bundles may nest this deep (a bundle at the top of a datagram is depth 1).
inline constexpr int kMaxBundleDepth = 16;

// Decodes one UDP datagram holding an OSC 1.0 message or bundle.
//
// Bundles are flattened into their messages in order, depth first; their time tags are read
// and ignored, so every message is handled on arrival. A message without a type-tag string
// (older senders) has no arguments. Every size, string, padding and alignment is checked against
// the datagram's bounds; anything malformed rejects the whole datagram, so a bundle is applied
// entirely or not at all. Never reads outside `data`.
DecodeResult decode_packet(std::span<const std::uint8_t> data);

}  // namespace ondula::osc
