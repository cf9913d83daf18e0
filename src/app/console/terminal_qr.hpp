#pragma once
// Draws a QR code as text for a terminal: two modules per character cell, using the upper/lower
// half-block characters, with the four-module quiet zone the scanners expect.

#include <expected>
#include <string>
#include <string_view>

namespace orvane::app::console {

// The QR code of `text` (byte mode, error correction M) as lines of UTF-8 text, or an error text.
// Light modules and the quiet zone are drawn as blocks in the terminal's foreground colour and dark
// modules are left blank, which gives dark-on-light on the usual dark terminal.
std::expected<std::string, std::string> render_terminal_qr(std::string_view text);

}  // namespace orvane::app::console
