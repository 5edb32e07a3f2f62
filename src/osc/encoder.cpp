/*
 * Serialises OSC 1.0 messages and bundles by appending to a caller's byte vector. Each
 * encode_message checks every argument first, then grows the vector once to the computed size and
 * writes through a raw pointer with put_padded and put_u32. Because of this, the size formulas and
 * the writes must agree byte for byte. A bundle is begin_bundle followed by append_bundle_element
 * calls. Each element reserves a 4-byte size slot, encodes its message after it, then fills the
 * slot in, or cuts the vector back if encoding fails.
 */
#include "osc/encoder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

namespace ondula::osc {
namespace {

// The caller must already have sized the buffer. At least one NUL always follows s: 3 characters
// take 4 bytes, 4 or 5 characters take 8.
void put_padded(std::uint8_t*& p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  // Adding 4 rather than 3 counts the terminating NUL, unlike padded4.
  const std::size_t total = (s.size() + 4) & ~std::size_t{3};
  std::memset(p + s.size(), 0, total - s.size());
  p += total;
}

// Writes the most significant byte first, the big-endian order of OSC, and advances p by 4.
void put_u32(std::uint8_t*& p, std::uint32_t bits) {
  *p++ = static_cast<std::uint8_t>(bits >> 24);
  *p++ = static_cast<std::uint8_t>(bits >> 16);
  *p++ = static_cast<std::uint8_t>(bits >> 8);
  *p++ = static_cast<std::uint8_t>(bits);
}

// Rounds up without a terminator, for blob bytes, which carry a count instead: 5 becomes 8, 4 and
// 0 stay.
constexpr std::size_t padded4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// Writes the size of the bundle element at `at`: the bytes after its 4-byte count.
void put_element_size(std::vector<std::uint8_t>& out, std::size_t at) {
  // The pointer is taken only now because the earlier resizes may have moved the vector's storage.
  std::uint8_t* p = out.data() + at;
  put_u32(p, static_cast<std::uint32_t>(out.size() - at - 4));
}

}  // namespace

std::size_t encoded_size(std::size_t address_size, std::span<const WireArg> args) {
  // The two-count overload already gives each argument 4 bytes, which covers a blob's count word.
  std::size_t size = encoded_size(address_size, args.size());
  for (const auto& a : args) {
    if (a.tag == 'b') size += padded4(a.blob.size());  // its count is in the 4 per argument
  }
  return size;
}

bool encode_message(std::string_view address, std::span<const double> args,
                    std::vector<std::uint8_t>& out) {
  // Checked before any resize, so a refused value leaves out unchanged.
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
  // Like put_padded, this counts the NUL. With 2 arguments, tags is 3 and padding adds 1 NUL; with
  // 3 arguments, tags is 4 and padding adds 4 NULs.
  const std::size_t tag_pad = ((tags + 4) & ~std::size_t{3}) - tags;
  std::memset(p, 0, tag_pad);
  p += tag_pad;
  for (double v : args)
    put_u32(p, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
  return true;
}

std::size_t argument_size(const WireArg& arg) {
  return arg.tag == 'b' ? 4 + padded4(arg.blob.size()) : 4;
}

void encode_text_message(std::string_view address, std::span<const std::string> texts,
                         std::vector<std::uint8_t>& out) {
  // Every string takes padded4(length + 1). The tag string is a comma plus one 's' per text, so
  // with its NUL it has texts.size() + 2 characters: two texts give ",ss" and a NUL, which is 4
  // bytes.
  std::size_t size = padded4(address.size() + 1) + padded4(texts.size() + 2);
  for (const std::string& t : texts)
    size += padded4(t.size() + 1);
  const std::size_t start = out.size();
  out.resize(start + size);
  std::uint8_t* p = out.data() + start;
  put_padded(p, address);
  std::string tags(1, ',');
  tags.append(texts.size(), 's');
  put_padded(p, tags);
  for (const std::string& t : texts)
    put_padded(p, t);
}

bool encode_message(std::string_view address, std::span<const WireArg> args,
                    std::vector<std::uint8_t>& out) {
  for (const auto& a : args) {
    // Every argument is checked before the buffer grows, so a refusal leaves out unchanged.
    if (!has_wire_form(a)) return false;
  }
  const std::size_t start = out.size();
  out.resize(start + encoded_size(address.size(), args));
  std::uint8_t* p = out.data() + start;
  put_padded(p, address);
  *p++ = ',';
  for (const auto& a : args)
    *p++ = static_cast<std::uint8_t>(a.tag);
  const std::size_t tags = 1 + args.size();
  const std::size_t tag_pad = ((tags + 4) & ~std::size_t{3}) - tags;
  std::memset(p, 0, tag_pad);
  p += tag_pad;
  for (const auto& a : args) {
    if (a.tag == 'f') {
      put_u32(p, std::bit_cast<std::uint32_t>(static_cast<float>(a.number)));
    } else if (a.tag == 'i') {
      // has_wire_form has limited number to the int32 range. The unsigned cast gives the two's
      // complement bits, so -2 is written as ff ff ff fe.
      put_u32(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(a.number)));
    } else {
      put_u32(p, static_cast<std::uint32_t>(a.blob.size()));
      // The empty guard keeps memcpy from being handed the data pointer of an empty span.
      if (!a.blob.empty()) std::memcpy(p, a.blob.data(), a.blob.size());
      // A 5-byte blob gets 3 NULs, and p moves 8 bytes past its count.
      std::memset(p + a.blob.size(), 0, padded4(a.blob.size()) - a.blob.size());
      p += padded4(a.blob.size());
    }
  }
  return true;
}

void begin_bundle(std::vector<std::uint8_t>& out) {
  static constexpr std::uint8_t kHeader[kBundleHeaderSize] = {
      '#', 'b', 'u', 'n', 'd', 'l', 'e', 0,  // the bundle's OSC string
      0,   0,   0,   0,   0,   0,   0,   1,  // time tag 1: "immediately"
  };
  // The header is constant, so every bundle asks for immediate handling.
  out.insert(out.end(), std::begin(kHeader), std::end(kHeader));
}

namespace {

// The element's size goes in front of its message once the message is written; a message that
// cannot be encoded leaves `out` as it was.
template <typename Arg>
bool append_element(std::string_view address, std::span<const Arg> args,
                    std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  // The 4 bytes at at are the element's size slot, and the message is appended after them.
  out.resize(at + 4);
  if (!encode_message(address, args, out)) {
    // Truncating to at drops the size slot too, since encode_message already left its own part
    // untouched.
    out.resize(at);
    return false;
  }
  // The size is everything after the slot: a 12-byte message gets 12.
  put_element_size(out, at);
  return true;
}

}  // namespace

bool append_bundle_element(std::string_view address, std::span<const double> args,
                           std::vector<std::uint8_t>& out) {
  // The span's element type picks which encode_message overload the template calls.
  return append_element(address, args, out);
}

bool append_bundle_element(std::string_view address, std::span<const WireArg> args,
                           std::vector<std::uint8_t>& out) {
  return append_element(address, args, out);
}

}  // namespace ondula::osc
