/*
 * Serializes a PlainValue tree into a versioned, tagged little-endian byte format and reads it
 * back, along with PlainValue's conversions and field lookup. Writer visits the value's variant
 * and appends a tag and payload for each node, recursing into lists and records. Reader walks the
 * bytes under a nesting limit and bounds-checks each read; any failure makes decode_plain return
 * nullopt. Lists of whole numbers from 0 to 255 are packed as one byte each.
 */
#include "viz/plain_value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace ondula {
namespace {

// Wire tags. Multi-byte numbers are little-endian.
enum Tag : std::uint8_t {
  kNone = 0,
  kFalse = 1,
  kTrue = 2,
  kInt = 3,     // i64
  kReal = 4,    // f64
  kText = 5,    // u32 length, UTF-8 bytes
  kList = 6,    // u32 count, values
  kRecord = 7,  // u32 count, then per field: u16 name length, name, value
  kReals = 8,   // u32 count, f64 each
  kLevels = 9,  // u32 count, u8 each: a list of reals that are whole levels 0..255
};
// This is the first byte of every encoding; decode_plain rejects any other value.
constexpr std::uint8_t kVersion = 1;
// The Reader refuses values nested deeper than this; the Writer has no such limit.
constexpr int kMaxDepth = 32;

class Writer {
 public:
  void u8(std::uint8_t v) { out.push_back(v); }
  // Bytes go out low first: 0x0102 written with 2 bytes becomes 02 01.
  void uint(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // The raw bit pattern is written, so NaN payloads and -0.0 come back unchanged.
  void real(double d) { uint(std::bit_cast<std::uint64_t>(d), 8); }
  void bytes(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

  void value(const PlainValue& v) {
    std::visit([this](const auto& x) { put(x); }, v.storage());
  }

  std::vector<std::uint8_t> out;

 private:
  void put(std::monostate) { u8(kNone); }
  void put(bool b) { u8(b ? kTrue : kFalse); }
  // The cast keeps the two's-complement bits; the Reader casts back, so negatives survive.
  void put(std::int64_t i) {
    u8(kInt);
    uint(static_cast<std::uint64_t>(i), 8);
  }
  void put(double d) {
    u8(kReal);
    real(d);
  }
  void put(const std::string& s) {
    u8(kText);
    uint(s.size(), 4);
    bytes(s);
  }
  void put(const std::vector<double>& reals) {
    bool levels = true;
    for (double d : reals) {
      // A value rules out packing if it is NaN (which fails the comparisons), fractional, outside
      // 0 to 255, or -0.0. For example, {0, 3, 255} encodes as tag 9, count 3, bytes 00 03 FF,
      // while {1.5} uses 8-byte reals. An empty list gets kLevels with count 0.
      if (!(d >= 0.0 && d <= 255.0 && d == std::floor(d)) || std::signbit(d)) {
        levels = false;
        break;
      }
    }
    u8(levels ? kLevels : kReals);
    uint(reals.size(), 4);
    for (double d : reals) {
      if (levels)
        u8(static_cast<std::uint8_t>(d));
      else
        real(d);
    }
  }
  void put(const PlainList& list) {
    u8(kList);
    uint(list.size(), 4);
    for (const PlainValue& v : list)
      value(v);
  }
  void put(const PlainRecord& record) {
    u8(kRecord);
    uint(record.size(), 4);
    for (const PlainField& f : record) {
      // Names longer than 65535 bytes are cut to fit the u16 length.
      const std::size_t n = std::min<std::size_t>(f.name.size(), 0xFFFF);
      uint(n, 2);
      bytes(std::string_view(f.name).substr(0, n));
      value(f.value);
    }
  }
};

// Every read checks the remaining length first; counts are checked against the bytes left
// before anything is reserved, so a lying count cannot make us allocate.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

  bool at_end() const { return pos_ == b_.size(); }
  std::size_t left() const { return b_.size() - pos_; }

  bool uint(int bytes, std::uint64_t& v) {
    // On a short read nothing is consumed and v is left unchanged.
    if (left() < static_cast<std::size_t>(bytes)) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= static_cast<std::uint64_t>(b_[pos_ + i]) << (8 * i);
    pos_ += bytes;
    return true;
  }
  bool u8(std::uint8_t& v) {
    std::uint64_t x;
    if (!uint(1, x)) return false;
    v = static_cast<std::uint8_t>(x);
    return true;
  }
  bool text(std::size_t n, std::string& s) {
    if (left() < n) return false;
    s.assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
    pos_ += n;
    return true;
  }

  bool value(PlainValue& out, int depth) {
    // Depth counts list and record nesting from 0 at the top.
    if (depth > kMaxDepth) return false;
    std::uint8_t tag;
    if (!u8(tag)) return false;
    std::uint64_t n;
    switch (tag) {
      case kNone:
        out = PlainValue();
        return true;
      case kFalse:
      case kTrue:
        out = PlainValue(tag == kTrue);
        return true;
      case kInt:
        if (!uint(8, n)) return false;
        out = PlainValue(static_cast<std::int64_t>(n));
        return true;
      case kReal:
        if (!uint(8, n)) return false;
        out = PlainValue(std::bit_cast<double>(n));
        return true;
      case kText: {
        std::string s;
        if (!uint(4, n) || !text(n, s)) return false;
        out = PlainValue(std::move(s));
        return true;
      }
      case kReals:
      case kLevels: {
        const std::size_t width = tag == kReals ? 8 : 1;
        // Dividing avoids overflowing n * width. For example, with 10 bytes left, kReals allows a
        // count of at most 1.
        if (!uint(4, n) || left() / width < n) return false;
        std::vector<double> reals(n);
        for (double& d : reals) {
          std::uint64_t x = 0;
          // The return value is ignored because the check above guarantees the bytes are there.
          uint(static_cast<int>(width), x);  // length checked above
          d = tag == kReals ? std::bit_cast<double>(x) : static_cast<double>(x);
        }
        out = PlainValue(std::move(reals));
        return true;
      }
      case kList: {
        if (!uint(4, n) || left() < n) return false;  // each value takes at least one byte
        PlainList list(n);
        for (PlainValue& v : list)
          if (!value(v, depth + 1)) return false;
        out = PlainValue(std::move(list));
        return true;
      }
      case kRecord: {
        // Fields are read in order as written; if names repeat, every copy is kept.
        if (!uint(4, n) || left() / 3 < n) return false;  // name length and tag: 3 bytes at least
        PlainRecord record(n);
        for (PlainField& f : record) {
          std::uint64_t len;
          if (!uint(2, len) || !text(len, f.name) || !value(f.value, depth + 1)) return false;
        }
        out = PlainValue(std::move(record));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<double> PlainValue::as_real() const {
  // A bool reads as 1 or 0; an infinite or NaN double gives nullopt.
  if (const bool* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (const double* d = std::get_if<double>(&v_); d && std::isfinite(*d)) return *d;
  return std::nullopt;
}

std::optional<std::int64_t> PlainValue::as_integer() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  const std::optional<double> d = as_real();
  if (!d) return std::nullopt;
  // 9.2e18 is below 2^63, so the clamped value always converts. For example, 1e19 becomes
  // 9200000000000000000.
  constexpr double kLimit = 9.2e18;  // inside the int64 range
  return static_cast<std::int64_t>(std::clamp(std::trunc(*d), -kLimit, kLimit));
}

std::optional<std::vector<double>> PlainValue::as_reals() const {
  // For a plain list, every element must convert with as_real, or the whole result is nullopt.
  if (const auto* reals = std::get_if<std::vector<double>>(&v_)) return *reals;
  const PlainList* list = as_list();
  if (!list) return std::nullopt;
  std::vector<double> out;
  out.reserve(list->size());
  for (const PlainValue& v : *list) {
    const std::optional<double> d = v.as_real();
    if (!d) return std::nullopt;
    out.push_back(*d);
  }
  return out;
}

const PlainValue* PlainValue::field(std::string_view name) const {
  const PlainRecord* record = as_record();
  if (!record) return nullptr;
  for (const PlainField& f : *record)
    if (f.name == name) return &f.value;
  return nullptr;
}

bool operator==(const PlainValue& a, const PlainValue& b) {
  return a.v_ == b.v_;
}

std::vector<std::uint8_t> encode_plain(const PlainValue& value) {
  Writer w;
  w.u8(kVersion);
  w.value(value);
  return std::move(w.out);
}

std::optional<PlainValue> decode_plain(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  std::uint8_t version;
  if (!r.u8(version) || version != kVersion) return std::nullopt;
  PlainValue v;
  // Trailing bytes after the value make the input invalid.
  if (!r.value(v, 0) || !r.at_end()) return std::nullopt;
  return v;
}

}  // namespace ondula
