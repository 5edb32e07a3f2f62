#pragma once

#include <string>
#include <vector>

#include "osc/decoder.h"

namespace ondula::osc {

// Literal forms of received arguments in console lines, as a Python tuple would print them:
//   i h      integer                         2, -7
//   f d      the shared number form          0.5, 2.0, inf
//   s S      quoted text                     'linear'
//   c        one-character text              'A'
//   T F      True, False
//   N        None
//   I        inf (Infinitum)
//   b        bytes literal                   b'\x00\x01ab'
//   r        unsigned integer 0xRRGGBBAA     4278190335
//   m        tuple (port, status, d1, d2)    (0, 144, 60, 100)
//   t        tuple (seconds, fraction)       (3900000000, 0)
// Control characters and bytes that are not UTF-8 in text are escaped (\n, \x1b, \xff) so one
// message stays one console line.
std::string repr_arg(const DecodedArg& arg);

// Text and blobs are cut as remote_text (src/base/text.h) cuts, and a list shows its first
// kArgsShown arguments and how many there are: a sender never makes a line long.
inline constexpr std::size_t kArgsShown = 16;

// The argument list in parentheses: (), (0.5,), (1, 'x'), (1, 2, ..., 16, … (40 arguments)).
std::string repr_args(const std::vector<DecodedArg>& args);

// The text a character argument stands for (UTF-8 of its code point).
std::string char_text(Char c);

}  // namespace ondula::osc
