// A datagram through the whole remote-control path against a real Backend: decode, every route
// of on_any, the setters, then an evaluation of what they stored. Handlers run inline on this
// thread and each input starts from a fresh Backend, so a finding replays exactly. Datagrams that
// name Link are left out (names_link).
#include <cstdint>

#include "core/backend.h"
#include "core/osc_in.h"

namespace {

ondula::TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

// Whether the bytes name Link in any case. Such a datagram could switch Link on, and Link would
// then look for peers on every network the machine has: it is left out, so the fuzzer never
// touches the network.
bool names_link(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 4 <= size; ++i) {
    if ((data[i] | 0x20) == 'l' && (data[i + 1] | 0x20) == 'i' && (data[i + 2] | 0x20) == 'n' &&
        (data[i + 3] | 0x20) == 'k')
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (names_link(data, size)) return 0;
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
