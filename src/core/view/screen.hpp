#pragma once
// The pure picture arithmetic of the screen view: which part of the desktop one frame shows and
// at what size, how a picture is brought down to the longest side allowed, the area-average
// downscale, and the cheap key that tells two captures apart. Nothing here touches the system.
//
// Coordinates are signed 32-bit and sizes unsigned 32-bit, as `ScreenRect` holds them; every sum
// and product is taken in 64 bits, so the results are exact for any such values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/platform.hpp"

namespace orvane::core {

// A phone's view request, after clamping: fixed for the life of one view task.
struct ViewRequest {
  std::uint32_t width = 1;   // 1 to 1,280
  std::uint32_t height = 1;  // 1 to 1,280
  std::uint8_t zoom = 0;     // 0 (whole monitor, fitted) or 1 to 5 (a magnified window)
  std::optional<std::uint16_t> cursor_min;
  friend bool operator==(const ViewRequest&, const ViewRequest&) = default;
};

inline constexpr std::uint32_t max_view_side = 1280;
inline constexpr std::uint8_t max_view_zoom = 5;

// Sides of 0 become 1, above 1,280 become 1,280; a zoom above 5 becomes 5. cursor_min passes.
ViewRequest clamp_view_request(std::uint32_t width, std::uint32_t height, std::uint8_t zoom,
                               std::optional<std::uint16_t> cursor_min);

// What one frame shows: the captured rectangle, the size of the picture made of it, and the
// cursor in that picture's pixels (0xFFFF on an axis where the cursor is not inside).
struct CaptureRegion {
  ScreenRect rect;
  std::uint32_t out_width = 0;
  std::uint32_t out_height = 0;
  std::uint16_t cursor_x = 0xFFFF;
  std::uint16_t cursor_y = 0xFFFF;
  friend bool operator==(const CaptureRegion&, const CaptureRegion&) = default;
};

// Zoom 1 to 5 (above 5 counts as 5): a window of request / zoom pixels around the cursor,
// clamped into the monitors of the cursor's row and column, magnified zoom times.
// Zoom 0: the monitor under the cursor, or the kept monitor while the cursor is at most 47 pixels
// outside it, fitted into the request without enlarging. Output sides are never 0.
CaptureRegion view_capture_region(const ScreenRect& monitor, std::int32_t cursor_x, std::int32_t cursor_y,
                                  std::uint32_t request_width, std::uint32_t request_height, std::uint8_t zoom,
                                  std::span<const ScreenRect> monitors, const std::optional<ScreenRect>& kept);

// Scales the output size down so that its longer side is at most `longest_side` (taken as at least
// 1), each side at least 1; the cursor follows, staying inside the smaller picture.
CaptureRegion fit_to_max_side(const CaptureRegion& region, std::uint32_t longest_side);

// 64-bit FNV-1a over every eighth byte (offsets 0, 8, 16, ...), then XOR the length. For BGRA
// pixels that is the blue byte of every second pixel: cheap, and a moving picture changes it.
std::uint64_t frame_change_key(std::span<const std::uint8_t> bytes);

// A block of source indices [start, end), never empty.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// One span per destination index: start = min(i*m/n, m-1), end = max(start+1, min((i+1)*m/n, m)).
// A source size of 0 gives no spans.
std::vector<Span> downscale_spans(std::uint32_t destination, std::uint32_t source);

// Box filter on BGRA pixels: each destination pixel is the truncated per-channel average of the
// source block it covers (blocks from downscale_spans on both axes). When any size is 0 or the
// sizes are equal, `out` becomes a copy of `source`. Otherwise a source shorter than
// sw * sh * 4 bytes is refused (false, `out` untouched); `out` becomes dw * dh * 4 bytes, its
// storage reused.
[[nodiscard]] bool downscale_area_average(std::span<const std::uint8_t> source, std::uint32_t sw, std::uint32_t sh,
                                          std::uint32_t dw, std::uint32_t dh, Pixels& out);

}  // namespace orvane::core
