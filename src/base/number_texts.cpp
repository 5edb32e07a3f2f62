#include "base/number_texts.h"

#include <algorithm>
#include <cstring>

#include "base/number_format.h"

namespace ondula {

void NumberTexts::append(std::string& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Slot& slot = slots_[index_of(value)];
  if (slot.size != 0 && slot.bits == bits) {
    out.append(slot.text, slot.size);
    return;
  }
  const std::size_t start = out.size();
  append_number(out, value);
  const std::size_t size = out.size() - start;
  if (size > sizeof slot.text) return;  // longer than a slot holds: not kept
  slot.bits = bits;
  slot.size = static_cast<std::uint8_t>(size);
  std::memcpy(slot.text, out.data() + start, size);
}

char* NumberTexts::write_new(char* out, double value) {
  missed_.clear();
  append(missed_, value);
  const std::size_t size = std::min(missed_.size(), kRoom);  // append_number stays well within
  std::memcpy(out, missed_.data(), size);
  return out + size;
}

}  // namespace ondula
