#include "core/target_record.h"

#include <fmt/format.h>

#include <cmath>

#include "base/console.h"

namespace ondula {
namespace {

void warn(const AttributeTarget& target, std::string_view what) {
  console_line(fmt::format("[WARN] target {}: {}", target.path, what));
}

// A whole number as a record holds it (an integer, a real without fraction, or such text).
std::optional<long long> whole(const Value& v) {
  if (v.is_bool() || v.is_none()) return std::nullopt;
  try {
    const double d = v.to_real();
    // Far beyond any universe or slot: kept out of range without a cast that cannot hold it.
    if (std::fabs(d) > 1e9) return d > 0 ? 1'000'000'000LL : -1'000'000'000LL;
    if (d != std::trunc(d)) return std::nullopt;
    return static_cast<long long>(d);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void read_target_wire(const TargetRecord& record, AttributeTarget& target) {
  if (const Value* form = record.find("form"); form && !form->is_none()) {
    const std::string name = form->is_text() ? form->to_text() : form->repr();
    target.form = parse_value_form(name);
    if (!target.form) {
      warn(target, fmt::format("unknown value form '{}' (float01, float255, int255, float100); "
                               "sent by the path rules",
                               name));
    }
  }
  const Value* universe = record.find("universe");
  const Value* slot = record.find("slot");
  const bool has_universe = universe && !universe->is_none();
  const bool has_slot = slot && !slot->is_none();
  if (!has_universe && !has_slot) return;
  if (!has_universe || !has_slot) {
    warn(target, "a universe needs a slot and a slot a universe; not sent in a universe blob");
    return;
  }
  const auto u = whole(*universe);
  const auto s = whole(*slot);
  std::optional<std::string> problem;
  if (!u) {
    problem = fmt::format("universe {} is not a whole number", universe->repr());
  } else if (!s) {
    problem = fmt::format("slot {} is not a whole number", slot->repr());
  } else if (!(problem = universe_problem(*u))) {
    problem = slot_problem(*s);
  }
  if (problem) {
    warn(target, fmt::format("{}; not sent in a universe blob", *problem));
    return;
  }
  target.dmx = DmxSlot{static_cast<int>(*u), static_cast<int>(*s)};
}

void write_target_wire(const AttributeTarget& target, TargetRecord& record) {
  if (target.form) record.set("form", std::string(value_form_name(*target.form)));
  if (target.dmx) {
    record.set("universe", static_cast<std::int64_t>(target.dmx->universe));
    record.set("slot", static_cast<std::int64_t>(target.dmx->slot));
  }
}

}  // namespace ondula
