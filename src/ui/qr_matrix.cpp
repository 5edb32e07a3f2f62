#include "ui/qr_matrix.h"

#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace ondula {

QrMatrix encode_qr(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("a QR code needs some text");
  errno = 0;
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) {
    throw std::invalid_argument(errno == ERANGE ? "the text is too long for a QR code"
                                                : "the QR code cannot be made");
  }
  QrMatrix matrix;
  matrix.size = code->width;
  matrix.dark.resize(static_cast<std::size_t>(code->width) * code->width);
  // libqrencode keeps flags in the upper bits of each byte; bit 0 is the module's colour.
  for (std::size_t k = 0; k < matrix.dark.size(); ++k)
    matrix.dark[k] = (code->data[k] & 1) != 0;
  return matrix;
}

}  // namespace ondula
