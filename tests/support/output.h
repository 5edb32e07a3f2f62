#pragma once

// What the program printed and published, as the tests read it: console lines holding a text, and
// the OSC addresses that reached a real UDP receiver.

#include <string>
#include <string_view>
#include <vector>

#include "support/udp_sink.h"

namespace ondula::test {

inline std::vector<std::string> lines_with(const std::vector<std::string>& lines,
                                           std::string_view text) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

// The address of every datagram that arrives until none comes for `quiet_ms`.
inline std::vector<std::string> addresses(testing::UdpSink& sink, int quiet_ms = 150) {
  std::vector<std::string> out;
  for (const auto& datagram : sink.drain(quiet_ms))
    out.push_back(testing::read_float_message(datagram).address);
  return out;
}

}  // namespace ondula::test
