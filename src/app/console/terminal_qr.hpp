#pragma once
// Draws a QR code as text for a terminal: two modules per character cell, using the upper/lower
// half-block characters, with the four-module quiet zone the scanners expect. The colours are
// set explicitly (black modules on a white ground), so the code scans on a light terminal theme
// as well as on a dark one.

#include <expected>
#include <string>
#include <string_view>

namespace orvane::app::console {

// The QR code of `text` (byte mode, error correction M) as lines of UTF-8 text, or an error text.
// Each line starts with `qr_line_colours` and ends with `qr_colour_reset`; in between, dark modules
// are half or full blocks in the foreground colour and light ones are left blank on the ground.
std::expected<std::string, std::string> render_terminal_qr(std::string_view text);

// Black foreground on a white background, from the fixed part of the 256-colour palette (which
// themes leave alone, unlike the first sixteen colours).
inline constexpr std::string_view qr_line_colours = "\x1b[38;5;16;48;5;231m";
inline constexpr std::string_view qr_colour_reset = "\x1b[0m";

}  // namespace orvane::app::console
