#include "web/web_pin.h"

#include <algorithm>
#include <array>
#include <random>

namespace ondula::web {
namespace {

std::string new_token() {
  std::random_device device;
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string token;
  for (int word = 0; word < 4; ++word) {
    std::uint32_t bits = device();
    for (int i = 0; i < 8; ++i, bits >>= 4)
      token += kDigits[bits & 0xf];
  }
  return token;
}

}  // namespace

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // Every byte of the longer one is read, whatever the lengths.
  const std::size_t length = std::max(a.size(), b.size());
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

WebPin::WebPin(std::string pin) : pin_(std::move(pin)) {}

WebPin::Login WebPin::login(std::string_view pin, Clock::time_point now) {
  if (now < next_try_) {
    return {Login::Result::wait, {}, std::chrono::ceil<std::chrono::milliseconds>(next_try_ - now)};
  }
  if (!required() || !equal_in_constant_time(pin, pin_)) {
    delay_ = std::clamp(delay_ * 2, kFirstDelay, kMaxDelay);
    next_try_ = now + delay_;
    return {Login::Result::wrong, {}, delay_};
  }
  delay_ = std::chrono::milliseconds{0};
  std::string token = new_token();
  tokens_.push_back(token);
  if (tokens_.size() > kMaxTokens) tokens_.pop_front();
  return {Login::Result::token, std::move(token), {}};
}

bool WebPin::accepts(std::string_view token) const {
  if (!required() || token.empty()) return false;
  bool found = false;
  for (const std::string& kept : tokens_)
    found |= equal_in_constant_time(token, kept);
  return found;
}

std::string_view query_value(std::string_view target, std::string_view key) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace ondula::web
