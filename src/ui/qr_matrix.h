#pragma once

// A QR code's modules for a short text such as the phone page's address, made by libqrencode.
// Qt-free: the window draws the matrix, and tests read it back.

#include <string>
#include <string_view>
#include <vector>

namespace ondula {

struct QrMatrix {
  int size = 0;            // modules per side: 21 for version 1, 4 more per version
  std::vector<bool> dark;  // row by row, size * size
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * size + x]; }
};

// The text as 8-bit data at error correction level M (a phone's camera reads it through a
// screen's glare), in the smallest version that holds it. Throws std::invalid_argument for an
// empty text or one too long for any version.
QrMatrix encode_qr(std::string_view text);

}  // namespace ondula
