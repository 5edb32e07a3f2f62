/*
 * Decodes one OSC packet into a flat list of messages, or into an error text. decode_element
 * checks the size and the first bytes, then sends the data to decode_message or decode_bundle.
 * decode_bundle calls decode_element again for each sized element, with depth one higher. Each
 * level reads through its own bounds-checked Reader over its span. Any malformed input throws
 * Malformed, which decode_packet catches, so the caller gets either every message or none.
 */
#include "osc/decoder.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <string_view>

namespace ondula::osc {
namespace {

// The explicit length 8 keeps the trailing NUL in the view; without it the view would stop at the
// embedded NUL and be 7 long.
constexpr std::string_view kBundleTag{"#bundle\0", 8};

// Thrown inside the decoder only; decode_packet turns it into DecodeResult::error.
struct Malformed {
  std::string reason;
};

[[noreturn]] void fail(std::string reason) {
  throw Malformed{std::move(reason)};
}

// A bounds-checked reader over one message or bundle. `pos` never passes `size`.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  // This cannot wrap around, because pos_ never passes the size.
  std::size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  // Needs at least one byte left; decode_message checks at_end first.
  std::uint8_t peek() const { return data_[pos_]; }

  // Every read goes through here, so an overlong request fails instead of reading past the span.
  // The result is a view into the same bytes.
  std::span<const std::uint8_t> take(std::size_t n, const char* what) {
    if (n > remaining()) {
      fail(fmt::format("{} needs {} bytes, {} left", what, n, remaining()));
    }
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  // Big-endian, as OSC sends it.
  std::uint32_t u32(const char* what) {
    auto b = take(4, what);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
  }

  std::uint64_t u64(const char* what) {
    auto b = take(8, what);
    std::uint64_t v = 0;
    for (std::uint8_t byte : b)
      v = (v << 8) | byte;
    return v;
  }

  // A NUL-terminated string padded with NULs to a multiple of 4 bytes.
  std::string_view string(const char* what) {
    if (at_end()) fail(fmt::format("missing {}", what));
    const auto* begin = data_.data() + pos_;
    // The search stops at the span's end, so a missing terminator inside a bundle element is
    // caught here.
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, remaining()));
    if (nul == nullptr) fail(fmt::format("unterminated {}", what));
    const std::size_t length = static_cast<std::size_t>(nul - begin);
    // Counts the NUL and rounds up to 4. Length 5 gives 8 (5 chars, NUL, 2 pad bytes). Length 4
    // gives 8, because the NUL needs a new word.
    const std::size_t padded = (length + 4) & ~std::size_t{3};
    auto bytes = take(padded, what);
    // The checked tail starts at the NUL itself, which is zero anyway.
    check_padding(bytes.subspan(length), what);
    // Points into the packet, so it lives only as long as the packet bytes.
    return {reinterpret_cast<const char*>(begin), length};
  }

  static void check_padding(std::span<const std::uint8_t> pad, const char* what) {
    for (std::uint8_t b : pad) {
      if (b != 0) fail(fmt::format("{} padding is not zero", what));
    }
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

std::string tag_name(char tag) {
  // Printable ASCII other than space is shown quoted; anything else shows in hex, for example
  // 0x01.
  if (tag > 0x20 && tag < 0x7f) return fmt::format("'{}'", tag);
  return fmt::format("0x{:02x}", static_cast<unsigned char>(tag));
}

DecodedArg read_arg(Reader& r, char tag) {
  switch (tag) {
    case 'i':
      // The unsigned word converts modulo 2^32, so 0xffffffff gives -1.
      return static_cast<std::int32_t>(r.u32("int32 argument"));
    case 'f':
      return std::bit_cast<float>(r.u32("float32 argument"));
    case 's':
    case 'S':
      return std::string(r.string("string argument"));
    case 'b': {
      const std::uint32_t size = r.u32("blob size");
      // Checked before rounding up, to give a clear message. Padding that runs past the end still
      // fails in take.
      if (size > r.remaining()) {
        fail(fmt::format("blob size {} exceeds the {} bytes left", size, r.remaining()));
      }
      // Rounds up to 4: size 5 takes 8 bytes, and size 0 takes none.
      const std::size_t padded = (std::size_t{size} + 3) & ~std::size_t{3};
      auto bytes = r.take(padded, "blob");
      Reader::check_padding(bytes.subspan(size), "blob");
      return Blob{{bytes.begin(), bytes.begin() + size}};
    }
    case 'h':
      return static_cast<std::int64_t>(r.u64("int64 argument"));
    case 'd':
      return std::bit_cast<double>(r.u64("float64 argument"));
    case 't': {
      const std::uint64_t v = r.u64("time tag argument");
      // The high 32 bits are seconds and the low 32 are the fraction.
      return TimeTag{static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v)};
    }
    case 'c': {
      const std::uint32_t code = r.u32("char argument");
      // A character must fit one byte, which keeps char_text's two-byte output enough.
      if (code > 0xff) fail(fmt::format("char argument {} is out of range", code));
      return Char{static_cast<std::uint8_t>(code)};
    }
    case 'r':
      return Rgba{r.u32("rgba argument")};
    case 'm': {
      auto b = r.take(4, "midi argument");
      return Midi{{b[0], b[1], b[2], b[3]}};
    }
    // These tags carry no data bytes.
    case 'T':
      return true;
    case 'F':
      return false;
    case 'N':
      return Nil{};
    case 'I':
      return Infinitum{};
    default:
      // fail never returns, so control does not leave the switch without a value.
      fail(fmt::format("unknown type tag {}", tag_name(tag)));
  }
}

void decode_message(std::span<const std::uint8_t> data, std::vector<DecodedMessage>& out) {
  Reader r(data);
  DecodedMessage msg;
  msg.address = r.string("address");
  if (msg.address.empty() || msg.address[0] != '/') fail("address does not start with '/'");
  // Console lines echo the address: a control character could forge or split a line.
  for (char c : msg.address) {
    // The cast makes bytes from 0x80 up pass even where char is signed. Only C0 controls and DEL
    // are refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      fail("address contains a control character");
    }
  }
  // A message that ends after its address is accepted, with no arguments.
  if (!r.at_end()) {
    if (r.peek() != ',') fail("type tag string does not start with ','");
    // Drops the ','; a lone "," gives zero arguments.
    const std::string_view tags = r.string("type tag string").substr(1);
    msg.args.reserve(tags.size());
    for (char tag : tags)
      msg.args.push_back(read_arg(r, tag));
    // Every byte must belong to an argument; trailing data is refused.
    if (!r.at_end()) fail(fmt::format("{} bytes after the last argument", r.remaining()));
  }
  out.push_back(std::move(msg));
}

void decode_element(std::span<const std::uint8_t> data, int depth,
                    std::vector<DecodedMessage>& out);

void decode_bundle(std::span<const std::uint8_t> data, int depth,
                   std::vector<DecodedMessage>& out) {
  // decode_packet starts at depth 1, so the outermost bundle counts as level 1.
  if (depth > kMaxBundleDepth) {
    fail(fmt::format("bundles nested deeper than {}", kMaxBundleDepth));
  }
  Reader r(data);
  // decode_element has already matched the tag; this only steps over it.
  r.take(kBundleTag.size(), "bundle tag");
  r.u64("bundle time tag");  // ignored: every message is handled on arrival
  while (!r.at_end()) {
    const std::uint32_t size = r.u32("bundle element size");
    // Zero, unaligned or overlong sizes would stall the loop, misalign the next element or read
    // past the bundle.
    if (size == 0 || size % 4 != 0 || size > r.remaining()) {
      fail(fmt::format("bundle element size {} is invalid ({} bytes left)", size, r.remaining()));
    }
    // The element sees only its own bytes, so it cannot read into its neighbours.
    decode_element(r.take(size, "bundle element"), depth + 1, out);
  }
}

void decode_element(std::span<const std::uint8_t> data, int depth,
                    std::vector<DecodedMessage>& out) {
  if (data.empty()) fail("empty packet");
  // Every OSC element is a whole number of 4-byte words.
  if (data.size() % 4 != 0) fail(fmt::format("size {} is not a multiple of 4", data.size()));
  if (data[0] == '/') return decode_message(data, out);
  if (data.size() >= kBundleTag.size() &&
      std::memcmp(data.data(), kBundleTag.data(), kBundleTag.size()) == 0) {
    return decode_bundle(data, depth, out);
  }
  fail("neither a message nor a bundle");
}

}  // namespace

DecodeResult decode_packet(std::span<const std::uint8_t> data) {
  DecodeResult result;
  try {
    // Messages are appended in packet order, bundles flattened depth-first.
    decode_element(data, 1, result.messages);
  } catch (Malformed& m) {
    // Drops messages decoded before the failure, so a bad packet yields only the error.
    result.messages.clear();
    result.error = std::move(m.reason);
  }
  return result;
}

}  // namespace ondula::osc
