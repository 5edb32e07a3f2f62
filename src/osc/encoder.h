#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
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
// Doubles at or beyond 2^128 - 2^103 round to infinity as floats: the midpoint between FLT_MAX
// and 2^128 rounds to even, that is up.
constexpr bool fits_float32(double v) {
  constexpr double kFloatOverflow = 0x1.ffffffp+127;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // NaN and the infinities have float32 forms of their own.
  return (v > -kFloatOverflow && v < kFloatOverflow) || v != v || v == kInfinity || v == -kInfinity;
}

// True when the argument can go on the wire: a float with a float32 form, a whole number in
// int32 range, a blob of at most 2^31 - 1 bytes. Asked of every value of every tick, so inline.
constexpr bool has_wire_form(const WireArg& arg) {
  switch (arg.tag) {
    case 'f':
      return fits_float32(arg.number);
    case 'i':
      return arg.number >= -2147483648.0 && arg.number <= 2147483647.0;
    case 'b':
      return arg.blob.size() <= 0x7fffffffu;
    default:
      return false;
  }
}

// Where the first argument's bytes start in an encoded message, from its first byte.
constexpr std::size_t arguments_offset(std::size_t address_size, std::size_t arg_count) {
  const auto padded = [](std::size_t n) { return (n + 4) & ~std::size_t{3}; };
  return padded(address_size) + padded(1 + arg_count);
}

// The bytes one encoded argument takes.
std::size_t argument_size(const WireArg& arg);

// Writes `arg` over an encoded argument at `at` that has the same tag and, for a blob, the same
// size: a message whose address and tags stay is brought up to date without being encoded again.
// `arg` must have a wire form. Done for every value of every tick, so inline.
inline void rewrite_argument(std::uint8_t* at, const WireArg& arg) {
  if (arg.tag == 'b') {
    if (!arg.blob.empty()) std::memcpy(at + 4, arg.blob.data(), arg.blob.size());  // count stays
    return;
  }
  const std::uint32_t bits =
      arg.tag == 'f' ? std::bit_cast<std::uint32_t>(static_cast<float>(arg.number))
                     : static_cast<std::uint32_t>(static_cast<std::int32_t>(arg.number));
  at[0] = static_cast<std::uint8_t>(bits >> 24);
  at[1] = static_cast<std::uint8_t>(bits >> 16);
  at[2] = static_cast<std::uint8_t>(bits >> 8);
  at[3] = static_cast<std::uint8_t>(bits);
}

// Appends the message to `out`. Returns false, leaving `out` unchanged, when an argument has no
// float32 form (a finite value beyond the float range).
bool encode_message(std::string_view address, std::span<const double> args,
                    std::vector<std::uint8_t>& out);

// The same for arguments of any of the three tags; false also for a blob above 2^31 - 1 bytes.
bool encode_message(std::string_view address, std::span<const WireArg> args,
                    std::vector<std::uint8_t>& out);

// Appends a message whose arguments are all strings ('s'): the replies that name things. A string
// holding a NUL ends there on the wire.
void encode_text_message(std::string_view address, std::span<const std::string> texts,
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
