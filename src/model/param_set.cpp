/*
 * Stores parameters as key and value pairs in a vector searched front to back, so each key appears
 * once and keeps the position where it was first inserted. Typed reads go through find and then
 * Value's coercions, and param_real adds the key to the error.
 */
#include "model/param_set.h"

#include <algorithm>

namespace ondula {

ParamSet::ParamSet(std::initializer_list<Entry> entries) {
  // Goes through set, so a key repeated in the list keeps its first position and takes its last
  // value.
  for (const auto& [k, v] : entries)
    set(k, v);
}

const Value* ParamSet::find(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return &v;
  }
  return nullptr;
}

void ParamSet::set(std::string_view key, Value value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  // Only a new key is appended; overwriting an existing key keeps its slot, which preserves the
  // order.
  entries_.emplace_back(std::string(key), std::move(value));
}

bool ParamSet::erase(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

double param_real(std::string_view key, const Value& value) {
  if (auto d = value.try_real()) return *d;
  throw NotANumber("parameter '" + std::string(key) + "' is not a number: " + value.repr());
}

double ParamSet::real_or(std::string_view key, double fallback) const {
  const Value* v = find(key);
  // A key that is present but holds none also throws, because try_real gives nothing for none.
  return v ? param_real(key, *v) : fallback;
}

bool ParamSet::truthy_or(std::string_view key, bool fallback) const {
  const Value* v = find(key);
  return v ? v->truthy() : fallback;
}

}  // namespace ondula
