#pragma once

#include <optional>

#include "model/attributes.h"
#include "model/param_set.h"

namespace ondula {

// What the visualizer is told to show: the generator's named values, and for the preset manager
// the attribute map too.
struct VisualizerState {
  ParamSet values;
  std::optional<AttributeMap> attributes;
};

}  // namespace ondula
