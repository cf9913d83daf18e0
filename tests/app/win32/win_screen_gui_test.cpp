// The GDI capture of a test window of known colours: exact pixels at equal size, the right size
// and colours scaled, alpha 255 throughout, the cursor drawn where Wine gives one, and the
// monitors and the monitor under the cursor.

#include "app/win32/win_screen.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "app/win32/test_window.hpp"

namespace {

using orvane::app::WinScreen;
using orvane::app::test::TestWindow;
using orvane::core::Pixels;
using orvane::core::ScreenError;
using orvane::core::ScreenRect;

constexpr ScreenRect window_rect{200, 150, 320, 240};

struct Bgra {
  std::uint8_t b, g, r, a;
  friend bool operator==(const Bgra&, const Bgra&) = default;
};
constexpr Bgra red{0, 0, 255, 255};
constexpr Bgra blue{255, 0, 0, 255};

Bgra pixel(const Pixels& p, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * width + x) * 4;
  return {p[at], p[at + 1], p[at + 2], p[at + 3]};
}

bool all_opaque(const Pixels& p) {
  for (std::size_t i = 3; i < p.size(); i += 4) {
    if (p[i] != 255) return false;
  }
  return true;
}

class WinScreenGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // Right of and below the window, so no drawn cursor reaches into the picture.
    ::SetCursorPos(1100, 700);
    ASSERT_TRUE(window.bring_forward());
    window.pump_until([] { return false; }, std::chrono::milliseconds(100));
  }

  TestWindow window{window_rect.x, window_rect.y, static_cast<int>(window_rect.width),
                    static_cast<int>(window_rect.height)};
  WinScreen screen;
};

TEST_F(WinScreenGui, EqualSizeGivesExactPixels) {
  Pixels out;
  ASSERT_TRUE(screen.capture_rect(window_rect, out).has_value());
  ASSERT_EQ(out.size(), 320u * 240 * 4);
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < 240; ++y) {
    for (std::uint32_t x = 0; x < 320; ++x) {
      if (pixel(out, 320, x, y) != (x < 160 ? red : blue)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(all_opaque(out));

  // The same through the zoomed path and into a picture kept from the last frame.
  out.assign(out.size() * 2, 0x11);
  ASSERT_TRUE(screen.capture_with_cursor(window_rect, 320, 240, 24, 2, out).has_value());
  ASSERT_EQ(out.size(), 320u * 240 * 4);
  EXPECT_EQ(pixel(out, 320, 0, 0), red);
  EXPECT_EQ(pixel(out, 320, 319, 239), blue);
}

TEST_F(WinScreenGui, ScaledGivesTheOutputSize) {
  struct Size {
    std::uint32_t w, h;
  };
  for (const Size size : {Size{160, 120}, Size{97, 31}, Size{640, 480}}) {
    Pixels out;
    ASSERT_TRUE(screen.capture_scaled(window_rect, size.w, size.h, out).has_value());
    ASSERT_EQ(out.size(), std::size_t{size.w} * size.h * 4);
    EXPECT_TRUE(all_opaque(out));
    // Away from the seam the halftone keeps the plain colours (within a small rounding).
    const auto close_to = [](Bgra a, Bgra b) {
      return std::abs(a.b - b.b) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.r - b.r) <= 8 && a.a == b.a;
    };
    EXPECT_TRUE(close_to(pixel(out, size.w, size.w / 8, size.h / 2), red)) << size.w;
    EXPECT_TRUE(close_to(pixel(out, size.w, size.w - 1 - size.w / 8, size.h / 2), blue)) << size.w;
  }
}

TEST_F(WinScreenGui, CursorIsDrawnWhereWineShowsOne) {
  const POINT at{window_rect.x + 80, window_rect.y + 60};
  ::SetCursorPos(at.x, at.y);
  window.pump_until([&] {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    return ::GetCursorInfo(&info) && (info.flags & CURSOR_SHOWING) && info.hCursor &&
           info.ptScreenPos.x == at.x && info.ptScreenPos.y == at.y;
  }, std::chrono::seconds(5));
  CURSORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetCursorInfo(&info) || !(info.flags & CURSOR_SHOWING) || !info.hCursor) {
    GTEST_SKIP() << "no cursor to draw here";
  }
  Pixels out;
  ASSERT_TRUE(screen.capture_rect(window_rect, out).has_value());
  // Something other than the red background around the cursor's place, nothing far from it.
  std::size_t near_cursor = 0;
  std::size_t elsewhere = 0;
  for (std::uint32_t y = 0; y < 160; ++y) {
    for (std::uint32_t x = 0; x < 160; ++x) {
      if (pixel(out, 320, x, y) == red) continue;
      const bool by_cursor = x + 40 >= 80 && x < 80 + 40 && y + 40 >= 60 && y < 60 + 40;
      ++(by_cursor ? near_cursor : elsewhere);
    }
  }
  EXPECT_GT(near_cursor, 0u);
  EXPECT_EQ(elsewhere, 0u);
  EXPECT_TRUE(all_opaque(out));
}

TEST_F(WinScreenGui, EmptyRectTakesNothing) {
  Pixels out(8, 7);
  EXPECT_EQ(screen.capture_rect({0, 0, 0, 100}, out), std::unexpected(ScreenError::failed("empty rect")));
  EXPECT_EQ(screen.capture_scaled(window_rect, 100, 0, out), std::unexpected(ScreenError::failed("empty rect")));
  EXPECT_EQ(out, Pixels(8, 7));
}

TEST_F(WinScreenGui, MonitorsAndTheOneUnderTheCursor) {
  const auto monitors = screen.list_monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(monitors.front(),
            (ScreenRect{0, 0, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSCREEN)),
                        static_cast<std::uint32_t>(::GetSystemMetrics(SM_CYSCREEN))}));
  ::SetCursorPos(640, 400);
  ASSERT_TRUE(window.pump_until([] {
    POINT p{};
    return ::GetCursorPos(&p) && p.x == 640 && p.y == 400;
  }));
  const auto under = screen.cursor_monitor();
  ASSERT_TRUE(under.has_value());
  EXPECT_EQ(under->monitor, monitors.front());
  EXPECT_EQ(under->cursor, (orvane::core::CursorPosition{640, 400}));

  // A whole monitor captures at its size.
  Pixels out;
  ASSERT_TRUE(screen.capture_scaled(monitors.front(), 640, 400, out).has_value());
  EXPECT_EQ(out.size(), 640u * 400 * 4);
}

}  // namespace
