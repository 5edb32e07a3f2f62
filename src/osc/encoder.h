#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ondula::osc {

// OSC 1.0 messages as this program sends them: the address, then its arguments, each an 'f'
// (32-bit big-endian IEEE float), an 'i' (32-bit big-endian two's complement integer) or a 'b'
// (a 32-bit big-endian byte count, the bytes, NULs to a multiple of 4). Strings are
// NUL-terminated and padded with NULs to a multiple of 4.

// One argument as it goes on the wire.
struct WireArg {
  char tag = 'f';                      // 'f', 'i' or 'b'
  double number = 0.0;                 // 'f': the value; 'i': a whole number in int32 range
  std::span<const std::uint8_t> blob;  // 'b': the bytes, which the caller keeps alive

  static WireArg real(double v) { return {'f', v, {}}; }
  static WireArg integer(std::int32_t v) { return {'i', static_cast<double>(v), {}}; }
  static WireArg bytes(std::span<const std::uint8_t> b) { return {'b', 0.0, b}; }
};

// Bytes of the message for an address of `address_size` characters and `arg_count` arguments.
constexpr std::size_t encoded_size(std::size_t address_size, std::size_t arg_count) {
  const auto padded = [](std::size_t n) { return (n + 4) & ~std::size_t{3}; };
  return padded(address_size) + padded(1 + arg_count) + 4 * arg_count;
}

// Bytes of the message for an address of `address_size` characters and these arguments.
std::size_t encoded_size(std::size_t address_size, std::span<const WireArg> args);

// True when `v` has a float32 form: finite or not, it must not round beyond the float range.
bool fits_float32(double v);

// Appends the message to `out`. Returns false, leaving `out` unchanged, when an argument has no
// float32 form (a finite value beyond the float range).
bool encode_message(std::string_view address, std::span<const double> args,
                    std::vector<std::uint8_t>& out);

// The same for arguments of any of the three tags; false also for a blob above 2^31 - 1 bytes.
bool encode_message(std::string_view address, std::span<const WireArg> args,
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
bool append_bundle_element(std::string_view address, std::span<const WireArg> args,
                           std::vector<std::uint8_t>& out);

}  // namespace ondula::osc
