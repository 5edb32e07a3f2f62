#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/value.h"

namespace ondula {

// Effect files are read into an insertion-ordered JSON value, as they came.
using Json = nlohmann::ordered_json;

// No effect file is larger: a bigger one is refused rather than read into memory.
inline constexpr std::uint64_t kMaxEffectFileBytes = 16 << 20;

// The whole file as bytes, without ever waiting: anything but a regular file (a FIFO, a socket,
// a device, a folder, a dangling link) is refused before it is opened, the open does not block,
// and a file above kMaxEffectFileBytes is refused. Throws std::system_error naming the path.
std::string read_file_bytes(const std::filesystem::path& path);

// Reads and parses a file as UTF-8 JSON. Throws (std::system_error, nlohmann parse errors,
// std::runtime_error) with the details when the file cannot be read, is not JSON or nests more
// than 256 levels deep.
Json read_json_file(const std::filesystem::path& path);

// The effect file layout: keys in the value's order, two-space indentation with one key or
// element per line, {} and [] for empty containers, every character outside printable ASCII as
// a lower-case \uXXXX escape (surrogate pairs beyond U+FFFF), reals in the shared shortest form
// with a fraction, integers plain, and no newline after the closing brace. Non-finite reals are
// not JSON and are written as null. Linear in the size of the effect. With `cancel`, throws
// SaveCancelled once it reads true.
std::string write_effect_json(const Json& effect, const std::atomic<bool>* cancel = nullptr);

// A save given up on at the caller's word (EffectSaver at close).
class SaveCancelled : public std::runtime_error {
 public:
  SaveCancelled() : std::runtime_error("save cancelled") {}
};

// One string as the writer above writes it, quotes and escapes included, appended to `out`: for
// writers of large files that make their text without building a JSON value first.
void append_json_string(std::string& out, std::string_view text);

// Writes `bytes` to a fresh temporary file in the destination's folder, flushes it to disk and
// renames it over `path`, so a failure leaves whatever was there untouched. Throws
// std::system_error naming the path. With `cancel`, writes in pieces and, once it reads true,
// removes the temporary file and throws SaveCancelled.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           const std::atomic<bool>* cancel = nullptr);

// A JSON scalar as a Value: null as none, booleans, integers, reals, text. Arrays and objects
// have no Value form and give none.
Value json_to_value(const Json& j);

// A Value as a JSON scalar: none as null, booleans, integers, reals and text as such.
Json value_to_json(const Value& v);

// Truthiness as the effect format means it: false, null, 0, "", [] and {} are false.
bool json_truthy(const Json& j);

// A JSON number or boolean as a real, else nothing.
std::optional<double> json_number(const Json& j);

}  // namespace ondula
