#pragma once

// The phone page's PIN: the page sends it once and gets a token that then goes with its
// WebSocket. Wrong tries are slowed down: after each, every try waits a delay that doubles (from
// kFirstDelay up to kMaxDelay), whoever sends it, so guessing a 4-digit PIN takes days.
//
// Thread rules: none of its own; the web server calls it from its one thread alone.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace ondula::web {

inline constexpr std::chrono::milliseconds kFirstDelay{1000};
inline constexpr std::chrono::milliseconds kMaxDelay{60'000};
// Tokens kept at once; the oldest goes first, so a page that logged in long ago asks again.
inline constexpr std::size_t kMaxTokens = 256;

// Compares without returning early, so the time it takes tells nothing about where they differ.
bool equal_in_constant_time(std::string_view a, std::string_view b);

class WebPin {
 public:
  using Clock = std::chrono::steady_clock;

  // An empty PIN: none is asked and no token is needed.
  explicit WebPin(std::string pin);

  bool required() const { return !pin_.empty(); }

  struct Login {
    enum class Result { token, wrong, wait } result;
    std::string token;                         // with token
    std::chrono::milliseconds retry_after{0};  // with wrong and wait: when the next try is heard
  };
  Login login(std::string_view pin, Clock::time_point now = Clock::now());

  // Whether `token` was given by login and is still kept. Always false without a PIN.
  bool accepts(std::string_view token) const;

 private:
  std::string pin_;
  std::deque<std::string> tokens_;
  std::chrono::milliseconds delay_{0};
  Clock::time_point next_try_{};
};

// The value of `key` in a request target's query ("/?token=ab12" gives "ab12"), or empty.
std::string_view query_value(std::string_view target, std::string_view key);

}  // namespace ondula::web
