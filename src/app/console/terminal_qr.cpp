#include "app/console/terminal_qr.hpp"

#include <string>
#include <utility>

#include "app/qr_code.hpp"

namespace orvane::app::console {
namespace {

constexpr int quiet_zone = 4;

}  // namespace

std::expected<std::string, std::string> render_terminal_qr(std::string_view text) {
  auto code = make_qr_code(text);
  if (!code) return std::unexpected(std::move(code.error()));
  const int width = code->width;
  // Light means "paper": true for quiet zone and light modules.
  auto light = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= width) return true;
    return code->modules[static_cast<std::size_t>(y * width + x)] == 0;
  };
  std::string out;
  for (int y = -quiet_zone; y < width + quiet_zone; y += 2) {
    out += qr_line_colours;
    for (int x = -quiet_zone; x < width + quiet_zone; ++x) {
      const bool top = light(x, y);
      const bool bottom = light(x, y + 1);
      if (top && bottom) {
        out += ' ';
      } else if (bottom) {
        out += "\u2580";
      } else if (top) {
        out += "\u2584";
      } else {
        out += "\u2588";
      }
    }
    // Reset before the line break, so the white ground does not run on to the line's end.
    out += qr_colour_reset;
    out += '\n';
  }
  return out;
}

}  // namespace orvane::app::console
