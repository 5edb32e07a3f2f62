#include "osc/typed_message.h"

#include <bit>
#include <cstring>
#include <string>
#include <type_traits>

namespace ondula::osc {
namespace {

void put_padded(std::vector<std::uint8_t>& out, std::string_view s) {
  const std::string_view cut = s.substr(0, s.find('\0'));
  out.insert(out.end(), cut.begin(), cut.end());
  out.resize(out.size() + 4 - cut.size() % 4, 0);
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t bits) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t bits) {
  put_u32(out, static_cast<std::uint32_t>(bits >> 32));
  put_u32(out, static_cast<std::uint32_t>(bits));
}

// The tag of an argument this writer takes, or 0.
char tag_of(const DecodedArg& arg) {
  return std::visit(
      [](const auto& v) -> char {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int32_t>) return 'i';
        if constexpr (std::is_same_v<T, float>) return 'f';
        if constexpr (std::is_same_v<T, std::string>) return 's';
        if constexpr (std::is_same_v<T, bool>) return v ? 'T' : 'F';
        if constexpr (std::is_same_v<T, std::int64_t>) return 'h';
        if constexpr (std::is_same_v<T, double>) return 'd';
        if constexpr (std::is_same_v<T, Nil>) return 'N';
        if constexpr (std::is_same_v<T, Infinitum>) return 'I';
        if constexpr (std::is_same_v<T, Blob>) return v.bytes.size() <= 0x7fffffffu ? 'b' : 0;
        return 0;
      },
      arg);
}

}  // namespace

bool encode_typed_message(std::string_view address, std::span<const DecodedArg> args,
                          std::vector<std::uint8_t>& out) {
  std::string tags(1, ',');
  for (const DecodedArg& a : args) {
    const char tag = tag_of(a);
    if (tag == 0) return false;
    tags += tag;
  }
  put_padded(out, address);
  put_padded(out, tags);
  for (const DecodedArg& a : args) {
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::int32_t>) {
            put_u32(out, static_cast<std::uint32_t>(v));
          } else if constexpr (std::is_same_v<T, float>) {
            put_u32(out, std::bit_cast<std::uint32_t>(v));
          } else if constexpr (std::is_same_v<T, std::string>) {
            put_padded(out, v);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            put_u64(out, static_cast<std::uint64_t>(v));
          } else if constexpr (std::is_same_v<T, double>) {
            put_u64(out, std::bit_cast<std::uint64_t>(v));
          } else if constexpr (std::is_same_v<T, Blob>) {
            put_u32(out, static_cast<std::uint32_t>(v.bytes.size()));
            out.insert(out.end(), v.bytes.begin(), v.bytes.end());
            out.resize(out.size() + (4 - v.bytes.size() % 4) % 4, 0);
          }
          // bool, Nil and Infinitum live in the tag alone.
        },
        a);
  }
  return true;
}

}  // namespace ondula::osc
