#include "core/wire_value.h"

#include <cmath>

#include "core/backend.h"

namespace ondula {

std::uint8_t byte_level(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 255;
  return static_cast<std::uint8_t>(std::nearbyint(255.0 * v));  // ties go to the even level
}

OSCSender::Arg wire_value(const AttributeTarget& target, double v) {
  if (!target.form) {
    // A NaN level (a NaN amp or offset) has no nearest integer: it goes on as a real, which the
    // sender sends as 0.0 like any NaN.
    if (Backend::use_byte_payload(target.path) && !std::isnan(v)) {
      // Ties go to the even level: 127.5 -> 128, 126.5 -> 126.
      return static_cast<std::int64_t>(std::nearbyint(255.0 * v));
    }
    return v;
  }
  switch (*target.form) {
    case ValueForm::float01:
      return v;
    case ValueForm::float255:
      return 255.0 * v;
    case ValueForm::float100:
      return 100.0 * v;
    case ValueForm::int255:
      return OSCSender::Int32{byte_level(v)};
  }
  return v;
}

}  // namespace ondula
