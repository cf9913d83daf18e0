#include "app/qr_code.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace orvane::app {
namespace {

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::expected<QrCode, std::string> make_qr_code(std::string_view bytes) {
  // Sized data rather than a C string: the link's bytes as they are.
  errno = 0;
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeData(static_cast<int>(bytes.size()),
                                                         reinterpret_cast<const unsigned char*>(bytes.data()), 0,
                                                         QR_ECLEVEL_M));
  if (!code) {
    const int error = errno != 0 ? errno : EINVAL;
    return std::unexpected(std::string("QR code could not be made: ") + std::strerror(error));
  }
  QrCode out;
  out.width = code->width;
  const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  out.modules.resize(count);
  for (std::size_t i = 0; i < count; ++i) out.modules[i] = code->data[i] & 1;
  return out;
}

}  // namespace orvane::app
