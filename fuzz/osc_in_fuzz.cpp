// A datagram through the whole remote-control path against a real Backend: decode, every route
// of on_any, the setters, then an evaluation of what they stored. Handlers run inline on this
// thread and each input starts from a fresh Backend, so a finding replays exactly. Datagrams that
// name Link or feedback are left out (names).
#include <cstdint>
#include <string_view>

#include "core/backend.h"
#include "core/osc_in.h"

namespace {

ondula::TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

// Whether the bytes hold `word` (lower case) in any case. A datagram naming "link" could switch
// Link on, which would then look for peers on every network the machine has; one naming
// "feedback" could add a destination anywhere, and every change after it would go there. Both
// are left out, so the fuzzer never touches the network.
bool names(const std::uint8_t* data, std::size_t size, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= size; ++i) {
    std::size_t k = 0;
    while (k < word.size() && (data[i + k] | 0x20) == word[k])
      ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (names(data, size, "link") || names(data, size, "feedback")) return 0;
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
