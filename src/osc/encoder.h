#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ondula::osc {

// OSC 1.0 messages as this program sends them: the address, then one 'f' (32-bit big-endian
// IEEE float) per argument. Strings are NUL-terminated and padded with NULs to a multiple of 4.

// Bytes of the message for an address of `address_size` characters and `arg_count` arguments.
constexpr std::size_t encoded_size(std::size_t address_size, std::size_t arg_count) {
  const auto padded = [](std::size_t n) { return (n + 4) & ~std::size_t{3}; };
  return padded(address_size) + padded(1 + arg_count) + 4 * arg_count;
}

// True when `v` has a float32 form: finite or not, it must not round beyond the float range.
bool fits_float32(double v);

// Appends the message to `out`. Returns false, leaving `out` unchanged, when an argument has no
// float32 form (a finite value beyond the float range).
bool encode_message(std::string_view address, std::span<const double> args,
                    std::vector<std::uint8_t>& out);

// OSC 1.0 bundles: "#bundle", the time tag 1 ("immediately"), then each element as its 32-bit
// big-endian size followed by the message.
inline constexpr std::size_t kBundleHeaderSize = 16;
// Appends the header of a new bundle.
void begin_bundle(std::vector<std::uint8_t>& out);
// Appends one message as an element of the bundle being built: false, leaving `out` unchanged,
// when the message cannot be encoded (see encode_message).
bool append_bundle_element(std::string_view address, std::span<const double> args,
                           std::vector<std::uint8_t>& out);

}  // namespace ondula::osc
