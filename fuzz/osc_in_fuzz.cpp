// A datagram through the whole remote-control path against a real Backend: decode, every route
// of on_any, the setters, then an evaluation of what they stored. Handlers run inline on this
// thread and each input starts from a fresh Backend, so a finding replays exactly.
#include <cstdint>

#include "core/backend.h"
#include "core/osc_in.h"

namespace {

ondula::TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto clock = std::make_shared<ondula::ManualClock>();
  ondula::Backend backend(clock);
  backend.set_attributes(
      {{"DIMMER", {{osc("/d/1"), osc("/d/2"), osc("/d/3")}}}, {"RED", {{osc("/circ/1/level")}}}});
  ondula::OSCInServer server(backend, "127.0.0.1", 0);  // never started
  server.handle_datagram({data, size}, "127.0.0.1", 9);

  clock->advance(0.37);
  for (const auto& group : backend.get_attributes())
    backend.eval_attr_values01(group.name, ondula::Value(0.37));
  backend.get_visualizer_tracks();
  backend.stop();
  return 0;
}
