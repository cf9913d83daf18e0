#pragma once
// The arithmetic of the Windows screen capture, kept apart from GDI so it is tested everywhere:
// rectangles from Windows' edges, the size checks before a capture, where and how large the mouse
// cursor is drawn into a picture, and the copy of the captured bits into the caller's picture.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "core/platform.hpp"

namespace orvane::app {

// A rectangle from its edges (RECT); right < left or bottom < top gives a zero side.
core::ScreenRect rect_from_edges(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

// The checks before any handle is taken: a zero side of the rectangle or of the output is "empty
// rect"; sides GDI cannot take (above the signed 32-bit range, or a picture whose byte count does
// not fit the address space) fail as the bitmap would.
std::expected<void, core::ScreenError> check_capture_sizes(const core::ScreenRect& rect, std::uint32_t out_width,
                                                           std::uint32_t out_height);

// out_width x out_height x 4, in 64 bits.
std::uint64_t capture_byte_count(std::uint32_t out_width, std::uint32_t out_height);

// The bitmaps of a cursor's icon, by their sizes.
struct BitmapSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A cursor's native size: the larger side of its colour bitmap; without one, the larger of the
// width and half the height of its mask (a monochrome cursor stacks its AND and XOR masks); 32
// when neither can be read; at least 1.
std::uint32_t cursor_native_size(std::optional<BitmapSize> colour, std::optional<BitmapSize> mask);

struct CursorImage {
  std::uint32_t native_size = 32;
  std::int32_t hotspot_x = 0;
  std::int32_t hotspot_y = 0;
};

// Where a cursor goes in the picture: top-left corner and side, in output pixels.
struct CursorPlacement {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t size = 0;
  friend bool operator==(const CursorPlacement&, const CursorPlacement&) = default;
};

// The drawn side: scaled with the picture, but never below a twelfth of the longest output side
// (without cursor_min) or below cursor_min (at most a sixth of it), grown with the zoom.
std::uint32_t cursor_draw_size(const core::ScreenRect& rect, std::uint32_t out_width, std::uint32_t out_height,
                               std::uint32_t native_size, std::optional<std::uint16_t> cursor_min,
                               std::uint8_t zoom);

// The cursor at `cursor` (screen coordinates) placed with its hotspot scaled to the drawn side.
// The rectangle and output must have passed check_capture_sizes.
CursorPlacement place_cursor(const core::ScreenRect& rect, std::uint32_t out_width, std::uint32_t out_height,
                             core::CursorPosition cursor, const CursorImage& image,
                             std::optional<std::uint16_t> cursor_min, std::uint8_t zoom);

// Copies 32-bit pixels, alpha set to 255 (GDI leaves it undefined); both spans the same length,
// a multiple of 4.
void copy_opaque(std::span<const std::uint8_t> bits, std::span<std::uint8_t> out);

}  // namespace orvane::app
