// The capture's arithmetic: monitor rectangles, the size checks, the cursor's drawn size and
// place, and the copy that makes every pixel opaque.

#include "app/capture_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace orvane::app;
using orvane::core::CursorPosition;
using orvane::core::ScreenError;
using orvane::core::ScreenRect;

TEST(RectFromEdges, NegativeOriginsAndInvertedEdges) {
  // A monitor left of and above the primary one.
  EXPECT_EQ(rect_from_edges(-1920, -200, 0, 880), (ScreenRect{-1920, -200, 1920, 1080}));
  EXPECT_EQ(rect_from_edges(1920, 0, 3200, 1024), (ScreenRect{1920, 0, 1280, 1024}));
  EXPECT_EQ(rect_from_edges(100, 100, 50, 300), (ScreenRect{100, 100, 0, 200}));
  EXPECT_EQ(rect_from_edges(0, 10, 10, 9), (ScreenRect{0, 10, 10, 0}));
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(rect_from_edges(lo, lo, hi, hi), (ScreenRect{lo, lo, 0xFFFF'FFFFu, 0xFFFF'FFFFu}));
}

TEST(CheckCaptureSizes, ZeroSidesAndSidesGdiCannotTake) {
  const auto empty = std::unexpected(ScreenError::failed("empty rect"));
  const auto big = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    ScreenRect rect;
    std::uint32_t w, h;
    std::expected<void, ScreenError> result;
  };
  const std::vector<Case> cases = {
      {{0, 0, 1920, 1080}, 1280, 720, {}},
      {{-1920, 0, 1920, 1080}, 1920, 1080, {}},
      {{0, 0, 0, 1080}, 1280, 720, empty},
      {{0, 0, 1920, 0}, 1280, 720, empty},
      {{0, 0, 1920, 1080}, 0, 720, empty},
      {{0, 0, 1920, 1080}, 1280, 0, empty},
      {{0, 0, 0, 0}, big, big, empty},
      {{0, 0, 0x8000'0000u, 1080}, 1280, 720, std::unexpected(ScreenError::no_screen())},
      {{0, 0, 1920, 1080}, 0x8000'0000u, 720, std::unexpected(ScreenError::failed("CreateDIBSection"))},
      {{0, 0, 1920, 1080}, 1280, big, std::unexpected(ScreenError::failed("CreateDIBSection"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_capture_sizes(c.rect, c.w, c.h), c.result) << c.rect.width << "x" << c.rect.height;
  }
}

TEST(CaptureByteCount, SixtyFourBits) {
  EXPECT_EQ(capture_byte_count(1280, 720), 3'686'400u);
  EXPECT_EQ(capture_byte_count(0x7FFF'FFFF, 0x7FFF'FFFF), 4ull * 0x7FFF'FFFF * 0x7FFF'FFFF);
  EXPECT_EQ(capture_byte_count(0xFFFF'FFFF, 0xFFFF'FFFF), std::numeric_limits<std::uint64_t>::max());
}

TEST(CursorNativeSize, ColourThenMaskThen32) {
  EXPECT_EQ(cursor_native_size(BitmapSize{32, 32}, BitmapSize{32, 32}), 32u);
  EXPECT_EQ(cursor_native_size(BitmapSize{48, 64}, std::nullopt), 64u);
  // A monochrome cursor: AND and XOR masks stacked.
  EXPECT_EQ(cursor_native_size(std::nullopt, BitmapSize{32, 64}), 32u);
  EXPECT_EQ(cursor_native_size(std::nullopt, BitmapSize{16, 64}), 32u);
  EXPECT_EQ(cursor_native_size(std::nullopt, BitmapSize{16, 24}), 16u);
  EXPECT_EQ(cursor_native_size(std::nullopt, std::nullopt), 32u);
  EXPECT_EQ(cursor_native_size(BitmapSize{1, 1}, std::nullopt), 1u);
  EXPECT_EQ(cursor_native_size(BitmapSize{0, 0}, std::nullopt), 1u);
  EXPECT_EQ(cursor_native_size(std::nullopt, BitmapSize{1, 3}), 1u);
}

struct CursorCase {
  const char* name;
  ScreenRect rect;
  std::uint32_t out_w, out_h;
  CursorPosition cursor;
  CursorImage image;
  std::optional<std::uint16_t> cursor_min;
  std::uint8_t zoom;
  CursorPlacement placement;
};

TEST(PlaceCursor, SizeAndPosition) {
  const ScreenRect full{0, 0, 1920, 1080};
  const CursorImage arrow{32, 0, 0};
  const std::vector<CursorCase> cases = {
      // v = 21, L / 12 = 106.
      {"no minimum", full, 1280, 720, {960, 540}, arrow, std::nullopt, 0, {640, 360, 106}},
      {"minimum 24 zoom 0", full, 1280, 720, {960, 540}, arrow, 24, 0, {640, 360, 24}},
      {"minimum 24 zoom 1", full, 1280, 720, {960, 540}, arrow, 24, 1, {640, 360, 24}},
      // min(cursorMin, L / 6) = 120 is still above v.
      {"minimum 500 zoom 0", full, 1280, 720, {960, 540}, arrow, 500, 0, {640, 360, 213}},
      // v = 64, w = max(48, 32) = 48, s = (48 * 115 + 50) / 100 = 55.
      {"zoom 2", {0, 0, 640, 360}, 1280, 720, {320, 180}, arrow, 24, 2, {640, 360, 55}},
      {"zoom 3", {0, 0, 640, 360}, 1280, 720, {320, 180}, arrow, 24, 3, {640, 360, 94}},
      {"zoom 5", {0, 0, 640, 360}, 1280, 720, {320, 180}, arrow, 24, 5, {640, 360, 192}},
      // The zoomed minimum capped at L / 6 = 21 and v / zoom = 6: s = round(21 * 1.6) = 34.
      {"zoom 5 small output", {0, 0, 640, 360}, 128, 72, {320, 180}, arrow, 24, 5, {64, 36, 34}},
      // At equal sizes v = 32 beats a twelfth of the longest side (26).
      {"equal size", {0, 0, 320, 240}, 320, 240, {10, 20}, arrow, std::nullopt, 0, {10, 20, 32}},
      // Hotspot (16, 8) of a 32 cursor drawn 106: moved back by 53 and 26.
      {"hotspot scaled", full, 1280, 720, {960, 540}, {32, 16, 8}, std::nullopt, 0, {587, 334, 106}},
      // A monitor left of the primary one.
      {"negative origin", {-1920, 0, 1920, 1080}, 960, 540, {-960, 270}, arrow, std::nullopt, 0, {480, 135, 80}},
      // Left of and above the rectangle: truncation toward zero, not downward.
      {"cursor outside", {100, 100, 300, 300}, 200, 200, {99, 98}, {32, 3, 3}, std::nullopt, 0, {-1, -2, 21}},
      {"far outside", full, 1280, 720, {-2'000'000'000, 2'000'000'000}, arrow, std::nullopt, 0,
       {-1'333'333'333, 1'333'333'333, 106}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_cursor(c.rect, c.out_w, c.out_h, c.cursor, c.image, c.cursor_min, c.zoom), c.placement)
        << c.name;
  }
}

TEST(CursorDrawSize, NeverZeroNorBeyondGdi) {
  EXPECT_EQ(cursor_draw_size({0, 0, 4000, 4000}, 1, 1, 1, std::nullopt, 0), 1u);
  EXPECT_EQ(cursor_draw_size({0, 0, 4000, 4000}, 1, 1, 1, 0, 9), 1u);
  EXPECT_EQ(cursor_draw_size({0, 0, 1, 1}, 0x7FFF'FFFF, 1, 0x7FFF'FFFF, std::nullopt, 0), 0x7FFF'FFFFu);
  // w = 65535 * 255, grown by 3910 %: no wrap on the way.
  EXPECT_EQ(cursor_draw_size({0, 0, 1, 1}, 0x7FFF'FFFF, 1, 0x7FFF'FFFF, 65535, 255), 653'416'718u);
}

TEST(CopyOpaque, EveryFourthByteIs255) {
  std::vector<std::uint8_t> bits;
  for (int i = 0; i < 4 * 37; ++i) bits.push_back(static_cast<std::uint8_t>(i * 7));
  std::vector<std::uint8_t> out(bits.size(), 0xAA);
  copy_opaque(bits, out);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i], i % 4 == 3 ? 255 : bits[i]) << i;
  }
}

}  // namespace
