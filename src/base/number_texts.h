#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace ondula {

// append_number with a memory: the text of recently written numbers is kept and copied, not
// worked out again. A tick's lines repeat their values (the targets of a group share at most 256
// levels, and the levels come back tick after tick), and the shortest digits of a real cost ten
// times a copy. Direct-mapped by the value's bits: a miss formats and takes the slot. Not
// thread-safe: one per writer.
class NumberTexts {
 public:
  void append(std::string& out, double value);
  // The most characters a number's text takes (append_number writes at most 24).
  static constexpr std::size_t kRoom = 32;
  // Writes the text of `value` at `out`, which has room for kRoom characters, and returns its
  // end: append for a writer that lays its text out itself.
  char* write(char* out, double value) {
    const Slot& slot = slots_[index_of(value)];
    if (slot.size != 0 && slot.bits == std::bit_cast<std::uint64_t>(value)) {
      std::memcpy(out, slot.text, sizeof slot.text);  // a whole slot: one fixed-size copy
      return out + slot.size;
    }
    return write_new(out, value);
  }
  // Starts loading the slot of `value` into the cache. A tick asks for all its values first, so
  // that their misses overlap instead of each stalling its append.
  void prefetch(double value) const { __builtin_prefetch(&slot_of(value)); }

 private:
  // A power of two. A tick's levels have up to 512 texts (256 levels as reals and as bytes);
  // at 1,024 slots two in five of them would share a slot with another and be worked out again
  // each tick, at 4,096 about one in eight.
  static constexpr std::size_t kSlots = 4096;
  // Two to a cache line: the table is cold at each tick, and its misses are most of its cost.
  // 23 characters hold the shortest digits of nearly every double; a longer text is not kept.
  struct alignas(32) Slot {
    std::uint64_t bits = 0;
    std::uint8_t size = 0;  // 0: empty; every number's text has at least one character
    char text[23];
  };
  static_assert(sizeof(Slot) == 32);
  // Fibonacci hashing of the value's bits: nearby values land far apart.
  static std::size_t index_of(double value) {
    return (std::bit_cast<std::uint64_t>(value) * 0x9E3779B97F4A7C15ull) >>
           (64 - std::countr_zero(kSlots));
  }
  const Slot& slot_of(double value) const { return slots_[index_of(value)]; }
  // A miss of write(): formats, keeps the text when it fits a slot.
  char* write_new(char* out, double value);
  std::array<Slot, kSlots> slots_{};
  std::string missed_;  // a miss's text, kept to save its allocation
};

}  // namespace ondula
