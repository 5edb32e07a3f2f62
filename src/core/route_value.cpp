#include "core/route_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "osc/encoder.h"
#include "osc/typed_message.h"

namespace ondula {
namespace {

constexpr std::string_view kAttrPrefix = "/ondula/attr/";

bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 9 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string RouteRef::reference() const {
  return ordinal > 0 ? group + '#' + std::to_string(ordinal) : group;
}

std::optional<RouteRef> route_of(std::string_view address) {
  if (const ParamRow* row = find_global_param(address)) return RouteRef{row, {}, 0};
  if (!address.starts_with(kAttrPrefix)) return std::nullopt;
  const std::string_view rest = address.substr(kAttrPrefix.size());
  const std::size_t first = rest.find('/');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  RouteRef ref;
  ref.group = std::string(rest.substr(0, first));
  std::string_view key = rest.substr(first + 1);
  if (const std::size_t second = key.find('/'); second != std::string_view::npos) {
    const std::string_view place = key.substr(0, second);
    if (!all_digits(place)) return std::nullopt;
    std::from_chars(place.data(), place.data() + place.size(), ref.ordinal);
    if (ref.ordinal == 0) return std::nullopt;
    key = key.substr(second + 1);
  }
  ref.row = find_group_param(key);
  if (!ref.row) return std::nullopt;
  return ref;
}

std::optional<std::vector<osc::DecodedArg>> route_arguments(const ParamRow& row,
                                                            const Value& value) {
  if (value.is_none() || row.is_command()) return std::nullopt;
  const std::string_view type = row.type;
  if (type == "s") return std::vector<osc::DecodedArg>{value.to_text()};
  if (type == "T") return std::vector<osc::DecodedArg>{value.truthy()};
  if (type == "si") {
    // "host:port", as Backend::read gives the output target.
    const std::string text = value.to_text();
    const std::size_t colon = text.rfind(':');
    std::int32_t port = 0;
    if (colon == std::string::npos ||
        std::from_chars(text.data() + colon + 1, text.data() + text.size(), port).ec != std::errc{})
      return std::nullopt;
    return std::vector<osc::DecodedArg>{text.substr(0, colon), port};
  }
  const std::optional<double> number = value.try_real();
  if (!number) return std::nullopt;
  if (type == "i") {
    if (std::isnan(*number)) return std::nullopt;
    const double clamped =
        std::clamp(std::round(*number), static_cast<double>(std::numeric_limits<int32_t>::min()),
                   static_cast<double>(std::numeric_limits<int32_t>::max()));
    return std::vector<osc::DecodedArg>{static_cast<std::int32_t>(clamped)};
  }
  if (type == "f" && osc::fits_float32(*number))
    return std::vector<osc::DecodedArg>{static_cast<float>(*number)};
  return std::nullopt;
}

bool encode_route_value(std::string_view address, const ParamRow& row, const Value& value,
                        std::vector<std::uint8_t>& out) {
  const auto args = route_arguments(row, value);
  return args && osc::encode_typed_message(address, *args, out);
}

}  // namespace ondula
