#pragma once
// The QR code of the pairing link as a square of modules, for the pairing window and the console.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

struct QrCode {
  std::vector<std::uint8_t> modules;  // row by row, 1 dark, 0 light; no quiet zone
  int width = 0;                      // modules per side
};

// The smallest symbol holding `bytes` in byte mode at error-correction level M, or an error text
// (too long for any symbol, out of memory).
std::expected<QrCode, std::string> make_qr_code(std::string_view bytes);

}  // namespace orvane::app
