#pragma once

#include <array>
#include <cstdint>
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

 private:
  static constexpr std::size_t kSlots = 1024;  // a power of two
  struct Slot {
    std::uint64_t bits = 0;
    std::uint8_t size = 0;  // 0: empty; every number's text has at least one character
    char text[31];
  };
  std::array<Slot, kSlots> slots_{};
};

}  // namespace ondula
