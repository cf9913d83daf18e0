#include "app/capture_geometry.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace orvane::app {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

constexpr u64 int_max = static_cast<u64>(std::numeric_limits<std::int32_t>::max());

std::uint32_t clamp_to_int(u64 v) { return static_cast<std::uint32_t>(std::min(v, int_max)); }

}  // namespace

core::ScreenRect rect_from_edges(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  const i64 w = std::max<i64>(i64{right} - left, 0);
  const i64 h = std::max<i64>(i64{bottom} - top, 0);
  return {left, top, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::expected<void, core::ScreenError> check_capture_sizes(const core::ScreenRect& rect, std::uint32_t out_width,
                                                           std::uint32_t out_height) {
  if (rect.width == 0 || rect.height == 0 || out_width == 0 || out_height == 0) {
    return std::unexpected(core::ScreenError::failed("empty rect"));
  }
  // GDI takes every side as an int; a side beyond it would turn negative and mirror the copy.
  if (rect.width > int_max || rect.height > int_max) return std::unexpected(core::ScreenError::no_screen());
  if (out_width > int_max || out_height > int_max ||
      capture_byte_count(out_width, out_height) > std::numeric_limits<std::size_t>::max() / 2) {
    return std::unexpected(core::ScreenError::failed("CreateDIBSection"));
  }
  return {};
}

std::uint64_t capture_byte_count(std::uint32_t out_width, std::uint32_t out_height) {
  // Both below 2^31 after the checks, so the product of three fits; unchecked sides still do not
  // wrap silently: 2^32 * 2^32 * 4 saturates.
  const u64 pixels = u64{out_width} * out_height;
  return pixels > std::numeric_limits<u64>::max() / 4 ? std::numeric_limits<u64>::max() : pixels * 4;
}

std::uint32_t cursor_native_size(std::optional<BitmapSize> colour, std::optional<BitmapSize> mask) {
  i64 t = 32;
  if (colour) {
    t = std::max<i64>(colour->width, colour->height);
  } else if (mask) {
    t = std::max<i64>(mask->width, mask->height / 2);
  }
  return t < 2 ? 1 : clamp_to_int(static_cast<u64>(t));
}

std::uint32_t cursor_draw_size(const core::ScreenRect& rect, std::uint32_t out_width, std::uint32_t out_height,
                               std::uint32_t native_size, std::optional<std::uint16_t> cursor_min,
                               std::uint8_t zoom) {
  // Held to GDI's range at once, so the zoom's products below cannot wrap.
  const u64 v = std::clamp<u64>(u64{native_size} * out_width / std::max<u64>(rect.width, 1), 1, int_max);
  const u64 longest = std::max(out_width, out_height);
  u64 s = 0;
  if (!cursor_min) {
    s = std::max(v, longest / 12);
  } else if (zoom <= 1) {
    s = std::max(v, std::min<u64>(*cursor_min, longest / 6));
  } else {
    u64 w = std::min<u64>(u64{*cursor_min} * zoom, longest / 6);
    w = std::max(w, v / zoom);
    s = std::max<u64>((w * (85 + 15 * u64{zoom}) + 50) / 100, 1);
  }
  return clamp_to_int(s);
}

CursorPlacement place_cursor(const core::ScreenRect& rect, std::uint32_t out_width, std::uint32_t out_height,
                             core::CursorPosition cursor, const CursorImage& image,
                             std::optional<std::uint16_t> cursor_min, std::uint8_t zoom) {
  const std::uint32_t s = cursor_draw_size(rect, out_width, out_height, image.native_size, cursor_min, zoom);
  const i64 n = std::max<i64>(image.native_size, 1);
  const i64 rw = std::max<i64>(rect.width, 1);
  const i64 rh = std::max<i64>(rect.height, 1);
  // Signed division truncates toward zero, as the placement asks.
  const i64 x = (i64{cursor.x} - rect.x) * i64{out_width} / rw - i64{image.hotspot_x} * s / n;
  const i64 y = (i64{cursor.y} - rect.y) * i64{out_height} / rh - i64{image.hotspot_y} * s / n;
  return {x, y, s};
}

void copy_opaque(std::span<const std::uint8_t> bits, std::span<std::uint8_t> out) {
  const std::size_t n = std::min(bits.size(), out.size()) / 4 * 4;
  // One pass of whole pixels (blue, green, red, alpha in memory: alpha is the top byte of a
  // little-endian word); the compiler turns it into vector code.
  const std::uint8_t* src = bits.data();
  std::uint8_t* dst = out.data();
  for (std::size_t i = 0; i < n; i += 4) {
    std::uint32_t px;
    std::memcpy(&px, src + i, 4);
    px |= 0xFF000000u;
    std::memcpy(dst + i, &px, 4);
  }
}

}  // namespace orvane::app
