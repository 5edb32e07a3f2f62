#include "osc/encoder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

namespace ondula::osc {
namespace {

// Doubles at or beyond this magnitude round to infinity as floats: the midpoint between FLT_MAX
// and 2^128 rounds to even, that is up.
const double kFloatOverflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);

void put_padded(std::uint8_t*& p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  const std::size_t total = (s.size() + 4) & ~std::size_t{3};
  std::memset(p + s.size(), 0, total - s.size());
  p += total;
}

}  // namespace

bool fits_float32(double v) {
  return !std::isfinite(v) || std::fabs(v) < kFloatOverflow;
}

bool encode_message(std::string_view address, std::span<const double> args,
                    std::vector<std::uint8_t>& out) {
  for (double v : args) {
    if (!fits_float32(v)) return false;
  }
  const std::size_t start = out.size();
  out.resize(start + encoded_size(address.size(), args.size()));
  std::uint8_t* p = out.data() + start;
  put_padded(p, address);
  *p++ = ',';
  std::memset(p, 'f', args.size());
  p += args.size();
  const std::size_t tags = 1 + args.size();
  const std::size_t tag_pad = ((tags + 4) & ~std::size_t{3}) - tags;
  std::memset(p, 0, tag_pad);
  p += tag_pad;
  for (double v : args) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    *p++ = static_cast<std::uint8_t>(bits >> 24);
    *p++ = static_cast<std::uint8_t>(bits >> 16);
    *p++ = static_cast<std::uint8_t>(bits >> 8);
    *p++ = static_cast<std::uint8_t>(bits);
  }
  return true;
}

void begin_bundle(std::vector<std::uint8_t>& out) {
  static constexpr std::uint8_t kHeader[kBundleHeaderSize] = {
      '#', 'b', 'u', 'n', 'd', 'l', 'e', 0,  // the bundle's OSC string
      0,   0,   0,   0,   0,   0,   0,   1,  // time tag 1: "immediately"
  };
  out.insert(out.end(), std::begin(kHeader), std::end(kHeader));
}

bool append_bundle_element(std::string_view address, std::span<const double> args,
                           std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  if (!encode_message(address, args, out)) {
    out.resize(at);
    return false;
  }
  const auto size = static_cast<std::uint32_t>(out.size() - at - 4);
  out[at] = static_cast<std::uint8_t>(size >> 24);
  out[at + 1] = static_cast<std::uint8_t>(size >> 16);
  out[at + 2] = static_cast<std::uint8_t>(size >> 8);
  out[at + 3] = static_cast<std::uint8_t>(size);
  return true;
}

}  // namespace ondula::osc
