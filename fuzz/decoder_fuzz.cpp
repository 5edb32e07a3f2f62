// The OSC decoder on arbitrary datagrams: no out-of-bounds read, no crash, and its result is
// either an error or well-formed messages whose arguments all print.
#include <cstdint>
#include <cstdlib>

#include "osc/arg_repr.h"
#include "osc/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ondula::osc::DecodeResult r = ondula::osc::decode_packet({data, size});
  if (!r.ok() && !r.messages.empty()) std::abort();
  for (const auto& m : r.messages) {
    if (m.address.empty() || m.address[0] != '/') std::abort();
    for (char c : m.address) {
      if (static_cast<unsigned char>(c) < 0x20) std::abort();
    }
    const std::string text = ondula::osc::repr_args(m.args);
    if (text.find('\n') != std::string::npos) std::abort();  // one message, one console line
  }
  return 0;
}
