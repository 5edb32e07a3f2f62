/*
 * Turns decoded OSC arguments into Python-style literal text for console lines. repr_args joins
 * the repr_arg results for at most kArgsShown arguments into a tuple form. repr_arg picks a branch
 * per variant alternative at compile time. Text goes through remote_text, and blob bytes through
 * quote_text. A character argument is first turned into UTF-8 by char_text.
 */
#include "osc/arg_repr.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "base/number_format.h"
#include "base/text.h"

namespace ondula::osc {

std::string char_text(Char c) {
  // Codes below 0x80 are one ASCII byte. Codes 0x80..0xff take the two-byte UTF-8 form, for
  // example 0xe9 gives 0xc0|3 = 0xc3 and 0x80|0x29 = 0xa9.
  if (c.code < 0x80) return std::string(1, static_cast<char>(c.code));
  return {static_cast<char>(0xc0 | (c.code >> 6)), static_cast<char>(0x80 | (c.code & 0x3f))};
}

std::string repr_arg(const DecodedArg& arg) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          // Floats are widened first, so a float prints its exact value as a double (0.1f gives
          // 0.10000000149011612).
          return format_number(static_cast<double>(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
          return remote_text(v);
        } else if constexpr (std::is_same_v<T, Blob>) {
          // Appended, not "b" + ...: g++ 12 -O3 misreports that under -Wrestrict.
          // Cut as remote_text cuts text: the sender chooses the size.
          const std::size_t shown = std::min(v.bytes.size(), kRemoteTextShown);
          std::string out = "b";
          // escape_high makes bytes from 0x80 up print as \xNN instead of being read as UTF-8, so
          // 0xff shows as \xff.
          out += quote_text({reinterpret_cast<const char*>(v.bytes.data()), shown},
                            /*escape_high=*/true);
          if (shown < v.bytes.size()) {
            // Inserting one place before the end keeps the ellipsis inside the closing quote:
            // b'aaa…' (1000 bytes).
            out.insert(out.size() - 1, "…");
            out += fmt::format(" ({} bytes)", v.bytes.size());
          }
          return out;
        } else if constexpr (std::is_same_v<T, TimeTag>) {
          return fmt::format("({}, {})", v.seconds, v.fraction);
        } else if constexpr (std::is_same_v<T, Char>) {
          // Latin-1 controls and the two invisible spaces print escaped, as Python does.
          if (v.code >= 0x80 && (v.code <= 0xa0 || v.code == 0xad)) {
            // 0x85 prints as '\x85'.
            return fmt::format("'\\x{:02x}'", v.code);
          }
          return quote_text(char_text(v));
        } else if constexpr (std::is_same_v<T, Rgba>) {
          return std::to_string(v.value);
        } else if constexpr (std::is_same_v<T, Midi>) {
          return fmt::format("({}, {}, {}, {})", v.bytes[0], v.bytes[1], v.bytes[2], v.bytes[3]);
        } else if constexpr (std::is_same_v<T, bool>) {
          return format_bool(v);
        } else if constexpr (std::is_same_v<T, Nil>) {
          return "None";
        } else {
          static_assert(std::is_same_v<T, Infinitum>);
          return "inf";
        }
      },
      arg);
}

std::string repr_args(const std::vector<DecodedArg>& args) {
  std::string out = "(";
  const std::size_t shown = std::min(args.size(), kArgsShown);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += repr_arg(args[i]);
  }
  // The count is the full argument count, not the number hidden.
  if (shown < args.size()) out += fmt::format(", … ({} arguments)", args.size());
  // A lone element gets Python's trailing comma, (0.5,). A cut list has at least kArgsShown
  // elements, so it never takes this branch.
  if (args.size() == 1) out += ",";
  out += ")";
  return out;
}

}  // namespace ondula::osc
