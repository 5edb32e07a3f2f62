#include "effects/json.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/fd_write.h"
#include "base/number_format.h"

namespace ondula {
namespace fs = std::filesystem;

namespace {

std::system_error io_error(const std::string& what, const fs::path& path) {
  return std::system_error(errno, std::generic_category(), what + " " + path.string());
}

std::system_error not_regular(const fs::path& path) {
  return std::system_error(EINVAL, std::generic_category(), "not a regular file: " + path.string());
}

}  // namespace

std::string read_file_bytes(const fs::path& path) {
  // Nothing here may wait: opening a FIFO waits for a writer and a device may do anything, so
  // only regular files are opened, without waiting, and checked again on the open descriptor.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw io_error("cannot open", path);
  if (!S_ISREG(st.st_mode)) throw not_regular(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw io_error("cannot open", path);
  struct Closer {
    int fd;
    // Read only: a failing close loses nothing.
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) throw io_error("cannot read", path);
  if (!S_ISREG(st.st_mode)) throw not_regular(path);
  const auto too_large = [&](std::uint64_t size) {
    return std::system_error(
        EFBIG, std::generic_category(),
        fmt::format("{} is larger than 16 MiB ({} bytes)", path.string(), size));
  };
  if (static_cast<std::uint64_t>(st.st_size) > kMaxEffectFileBytes)
    throw too_large(static_cast<std::uint64_t>(st.st_size));

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw io_error("cannot read", path);
    }
    bytes.append(buf, static_cast<std::size_t>(n));
    // The file may have grown since fstat.
    if (bytes.size() > kMaxEffectFileBytes) throw too_large(bytes.size());
  }
  return bytes;
}

namespace {

// Effects nest a few levels deep. Copying or writing a value recurses once per level, so a file
// nested far deeper (some 100,000 levels) would exhaust the stack: such files are refused when
// read, and the writer checks the same limit for values built in code.
constexpr int kMaxDepth = 256;

}  // namespace

namespace {

// Builds the value of a JSON text as Json::parse does (a repeated key keeps its first place and
// takes its last value), in time linear in the text: Json::parse looks each key up by walking
// the object's entries, which for the 100,000 overrides of a large look took over a minute.
// Objects of more than kIndexFrom keys look keys up in an index of their own.
class OrderedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json take() { return std::move(root_); }

  bool null() { return place(Json()); }
  bool boolean(bool v) { return place(Json(v)); }
  bool number_integer(number_integer_t v) { return place(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return place(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return place(Json(v)); }
  bool string(string_t& v) { return place(Json(std::move(v))); }
  bool binary(binary_t& v) { return place(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    Frame& frame = frames_.back();
    // As the vector it is: the map's own operator[] and emplace look the key up.
    Json::object_t::Container& entries = frame.value->get_ref<Json::object_t&>();
    std::size_t at = entries.size();
    if (entries.size() < kIndexFrom) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first == k) at = i;
      }
    } else {
      if (frame.index.empty()) {
        for (std::size_t i = 0; i < entries.size(); ++i)
          frame.index.emplace(entries[i].first, i);
      }
      const auto [it, added] = frame.index.emplace(k, entries.size());
      at = it->second;
    }
    if (at == entries.size()) entries.emplace_back(std::move(k), nullptr);
    frame.slot = &entries[at].second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    throw std::runtime_error(e.what());
  }

 private:
  static constexpr std::size_t kIndexFrom = 16;
  struct Frame {
    Json* value;
    Json* slot = nullptr;  // an object's entry for the value after its key
    std::unordered_map<std::string, std::size_t> index;
  };

  // Where the next value goes: the root, the end of the open array, or the open object's slot.
  Json* target() {
    if (frames_.empty()) return &root_;
    Frame& frame = frames_.back();
    if (frame.value->is_array()) {
      frame.value->get_ref<Json::array_t&>().emplace_back();
      return &frame.value->get_ref<Json::array_t&>().back();
    }
    return frame.slot;
  }
  bool place(Json v) {
    *target() = std::move(v);
    return true;
  }
  bool open(Json v) {
    if (frames_.size() > static_cast<std::size_t>(kMaxDepth)) {  // as deep as the writer goes
      throw std::runtime_error(fmt::format("nested more than {} levels deep", kMaxDepth));
    }
    Json* at = target();
    *at = std::move(v);
    frames_.push_back({at});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Frame> frames_;
};

}  // namespace

Json read_json_file(const fs::path& path) {
  OrderedBuilder builder;
  Json::sax_parse(read_file_bytes(path), &builder);
  return builder.take();
}

namespace {

void append_hex4(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += kHex[(v >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at s[i], advancing i; malformed input gives U+FFFD for one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  int len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const unsigned char b = byte(i + static_cast<std::size_t>(k));
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      append_hex4(out, static_cast<unsigned>(cp));
    } else {
      const unsigned v = static_cast<unsigned>(cp) - 0x10000;
      append_hex4(out, 0xD800 + (v >> 10));
      append_hex4(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
}

void write_value(std::string& out, const Json& j, int depth, const std::atomic<bool>* cancel) {
  if (depth > kMaxDepth) throw std::runtime_error("effect nested too deeply to write");
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += j.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(j.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(j.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double d = j.get<double>();
      out += std::isfinite(d) ? format_number(d) : "null";
      return;
    }
    case Json::value_t::string:
      write_string(out, j.get_ref<const std::string&>());
      return;
    case Json::value_t::array:
    case Json::value_t::object: {
      // One entry per line, indented by depth; an empty one stays on one line.
      const bool object = j.is_object();
      if (j.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      if (cancel && cancel->load(std::memory_order_relaxed)) throw SaveCancelled();
      const std::size_t pad = static_cast<std::size_t>(2 * (depth + 1));
      out += object ? "{\n" : "[\n";
      for (auto it = j.cbegin(); it != j.cend(); ++it) {
        if (it != j.cbegin()) out += ",\n";
        out.append(pad, ' ');
        if (object) {
          write_string(out, it.key());
          out += ": ";
        }
        write_value(out, *it, depth + 1, cancel);
      }
      out += '\n';
      out.append(pad - 2, ' ');
      out += object ? '}' : ']';
      return;
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  write_string(out, text);
}

std::string write_effect_json(const Json& effect, const std::atomic<bool>* cancel) {
  std::string out;
  write_value(out, effect, 0, cancel);
  return out;
}

void write_file_atomically(const fs::path& path, std::string_view bytes,
                           const std::atomic<bool>* cancel) {
  static std::atomic<unsigned> counter{0};
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::path tmp;
  int fd = -1;
  // A hidden name that the listing skips and Clear All (".json" only) leaves alone.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = folder /
          (".ondula-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) throw io_error("cannot create a temporary file for", path);
  }
  if (fd < 0) throw io_error("cannot create a temporary file for", path);

  const auto fail = [&](const char* what) {
    const std::system_error err = io_error(what, path);
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  };
  // In pieces when it may be cancelled: a close never waits for more than one.
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t at = 0;; at += kPiece) {
    if (cancel && cancel->load()) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw SaveCancelled();
    }
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    if (!write_all(fd, bytes.data() + at, n)) throw fail("cannot write");
    if (at + n >= bytes.size()) break;
  }
  if (::fsync(fd) != 0) throw fail("cannot flush");
  if (::close(fd) != 0) {
    const std::system_error err = io_error("cannot close", path);
    ::unlink(tmp.c_str());
    throw err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::system_error err = io_error("cannot replace", path);
    ::unlink(tmp.c_str());
    throw err;
  }
  // Make the rename itself durable; a failure here loses nothing that was on disk.
  if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

Value json_to_value(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
      return static_cast<double>(u);
    }
    case Json::value_t::number_float:
      return j.get<double>();
    case Json::value_t::string:
      return j.get<std::string>();
    default:
      return Value();
  }
}

Json value_to_json(const Value& v) {
  return std::visit(
      [](const auto& x) -> Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else {
          return x;
        }
      },
      v.storage());
}

bool json_truthy(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::string:
      return !j.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !j.empty();
    case Json::value_t::binary:
      return true;
    default:
      return json_to_value(j).truthy();
  }
}

std::optional<double> json_number(const Json& j) {
  if (j.is_number() || j.is_boolean()) return json_to_value(j).to_real();
  return std::nullopt;
}

}  // namespace ondula
