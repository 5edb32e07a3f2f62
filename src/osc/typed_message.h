#pragma once

// Messages whose arguments have any of the common OSC 1.0 types: the replies and feedback that
// carry a route's value in the route's own type (a float, an int, a string, true or false), as
// opposed to the output's per-tick messages, which encoder.h writes in place.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "osc/decoder.h"

namespace ondula::osc {

// Appends the message to `out`: int32 'i', float 'f', string 's', bool 'T'/'F', int64 'h', double
// 'd', Nil 'N', Infinitum 'I', blob 'b'. Returns false, leaving `out` unchanged, for an argument of
// another type (time tags, chars, colours, MIDI). A string holding a NUL ends there on the wire.
bool encode_typed_message(std::string_view address, std::span<const DecodedArg> args,
                          std::vector<std::uint8_t>& out);

}  // namespace ondula::osc
