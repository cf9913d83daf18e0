#pragma once
// The screen as the phone's view sees it, through GDI: the monitors, the monitor under the cursor,
// and pictures of a rectangle of the virtual screen at any output size with the mouse cursor drawn
// in (capture_geometry.hpp has the arithmetic). Stateless: every capture takes and gives back its
// own DCs and bitmap, so any number of threads may capture at once.

#include <optional>
#include <string>

#include "core/platform.hpp"

namespace orvane::app {

// The name of the desktop that receives user input; none when it cannot be read.
std::optional<std::u16string> read_input_desktop_name();
// True on the normal desktop; false on the lock screen, the sign-in screen, an elevation prompt,
// or when the name cannot be read.
bool input_desktop_is_default();

// The rectangle at the output size with the cursor drawn in, into `out` (resized to
// out_width x out_height x 4). BitBlt at equal sizes, halftone StretchBlt otherwise.
std::expected<void, core::ScreenError> capture_screen_gdi(const core::ScreenRect& rect, std::uint32_t out_width,
                                                          std::uint32_t out_height,
                                                          std::optional<std::uint16_t> cursor_min,
                                                          std::uint8_t zoom, core::Pixels& out);

class WinScreen : public core::ScreenSource {
 public:
  std::expected<core::CursorMonitor, core::ScreenError> cursor_monitor() override;
  std::vector<core::ScreenRect> list_monitors() override;
  std::expected<void, core::ScreenError> capture_rect(const core::ScreenRect& rect, core::Pixels& out) override;
  std::expected<void, core::ScreenError> capture_scaled(const core::ScreenRect& rect, std::uint32_t out_width,
                                                        std::uint32_t out_height, core::Pixels& out) override;
  std::expected<void, core::ScreenError> capture_with_cursor(const core::ScreenRect& rect, std::uint32_t out_width,
                                                             std::uint32_t out_height,
                                                             std::optional<std::uint16_t> cursor_min,
                                                             std::uint8_t zoom, core::Pixels& out) override;
};

}  // namespace orvane::app
