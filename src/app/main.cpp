// Entry point. Until the window exists, this prints one cycle of a four-target dimmer chase.
#include <fmt/format.h>

#include "base/console.h"
#include "base/number_format.h"
#include "core/backend.h"

int main() {
  using namespace ondula;
  Backend backend;
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= 4; ++i) {
    targets.push_back({{"type", "osc"}, {"path", fmt::format("/device/{}/INTENSITY/DIMMER", i)}});
  }
  backend.set_attributes({{"DIMMER", targets}});
  backend.set_param_for_attr("DIMMER", "phase_spread", 1.0);
  for (int step = 0; step < 8; ++step) {
    const double t = step / 8.0;
    std::string line = fmt::format("t={}", format_number(t));
    for (double v : backend._eval_group_values01_by_index("DIMMER", t)) {
      line.append(" ").append(format_number(v));
    }
    console_line(line);
  }
  return 0;
}
