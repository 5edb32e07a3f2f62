#include "core/wire_value.h"

#include <cmath>
#include <variant>

#include "core/backend.h"

namespace ondula {

std::uint8_t byte_level(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 255;
  return static_cast<std::uint8_t>(std::nearbyint(255.0 * v));  // ties go to the even level
}

WireForm wire_form(const AttributeTarget& target) {
  if (!target.form) {
    return Backend::use_byte_payload(target.path) ? WireForm::byte_level : WireForm::level01;
  }
  switch (*target.form) {
    case ValueForm::float01:
      return WireForm::level01;
    case ValueForm::float255:
      return WireForm::float255;
    case ValueForm::float100:
      return WireForm::float100;
    case ValueForm::int255:
      return WireForm::int255;
  }
  return WireForm::level01;
}

namespace {

// Writes over the argument in place when it already holds that kind, as it does from one tick
// to the next.
template <typename T>
void put(OSCSender::Arg& into, T value) {
  if (auto* held = std::get_if<T>(&into)) {
    *held = value;
  } else {
    into = value;
  }
}

}  // namespace

void write_wire_value(WireForm form, double v, OSCSender::Arg& into) {
  switch (form) {
    case WireForm::level01:
      return put(into, v);
    case WireForm::byte_level:
      // A NaN level (a NaN amp or offset) has no nearest integer: it goes on as a real, which
      // the sender sends as 0.0 like any NaN. Ties go to the even level: 127.5 -> 128.
      if (std::isnan(v)) return put(into, v);
      return put(into, static_cast<std::int64_t>(std::nearbyint(255.0 * v)));
    case WireForm::float255:
      return put(into, 255.0 * v);
    case WireForm::float100:
      return put(into, 100.0 * v);
    case WireForm::int255:
      return put(into, OSCSender::Int32{byte_level(v)});
  }
  put(into, v);
}

}  // namespace ondula
