#pragma once

// How the publishing tick's messages leave the sender: in slices spread over the tick, in bundles,
// with or without a line per message.

#include <atomic>
#include <chrono>
#include <cstddef>

#include "base/deadline.h"

namespace ondula {

struct SendForm {
  static constexpr std::size_t kDefaultBurst = 64;
  static constexpr std::size_t kDefaultBundleBytes = 1472;  // fits an Ethernet frame
  static constexpr std::size_t kMinBundleBytes = 64;
  static constexpr std::size_t kMaxBundleBytes = 65507;  // the largest UDP payload over IPv4

  // Datagrams per slice; 0 sends the whole tick at once. A receiver's default socket buffer
  // holds about 256 small datagrams: slices spread over the tick never fill it.
  std::size_t burst = kDefaultBurst;
  // Pack the messages into OSC bundles with the time tag "immediately", each datagram at most
  // `bundle_bytes` long (a message too long for that goes in a bundle of its own).
  bool bundle = false;
  std::size_t bundle_bytes = kDefaultBundleBytes;
  // No "[OSC OUT]" line per message, and no text formatted for one.
  bool quiet = false;
};

// When the slices of one tick leave: the first at once, the others evenly over `window` from
// `start`, or from the moment the datagrams are ready when that is later.
struct SendSpread {
  MonoTime start{};
  std::chrono::nanoseconds window{0};
  // Once set, the slices still waiting are not sent (the output is stopping).
  const std::atomic<bool>* hurry = nullptr;
};

}  // namespace ondula
