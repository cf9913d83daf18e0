// The console's made-up desktop: pictures that depend only on the time and the cursor, a box that
// moves for 2 s of every 4, the arrow at the cursor, the mouse moves of the input sink, the lock.

#include "app/console/console_screen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <tuple>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "app/console/console_input_sink.hpp"
#include "core/view/screen.hpp"

namespace orvane::app::console {
namespace {

using namespace std::chrono_literals;
using core::Pixels;
using core::ScreenRect;

struct Bgra {
  std::uint8_t b, g, r, a;
  friend bool operator==(const Bgra&, const Bgra&) = default;
};

Bgra pixel(const Pixels& p, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  return {p[i], p[i + 1], p[i + 2], p[i + 3]};
}

// A desktop whose clock the test sets.
class ConsoleScreen : public ::testing::Test {
 protected:
  Pixels capture(const ScreenRect& rect, std::uint32_t w, std::uint32_t h) {
    Pixels out;
    EXPECT_TRUE(screen->capture_with_cursor(rect, w, h, std::nullopt, 0, out).has_value());
    return out;
  }
  std::uint64_t key_at(std::int64_t ms) {
    now = std::chrono::milliseconds(ms);
    return core::frame_change_key(capture(ConsoleScreenSource::primary, 640, 360));
  }

  std::atomic<std::chrono::milliseconds> now{0ms};
  std::shared_ptr<ConsoleScreenSource> screen =
      std::make_shared<ConsoleScreenSource>([this] { return now.load(); });
};

TEST_F(ConsoleScreen, SameTimeAndRectangleGiveTheSameBytes) {
  now = 1234ms;
  ConsoleScreenSource other([] { return 1234ms; });
  const ScreenRect rect{600, 250, 1600, 700};  // around the box's circle
  const Pixels first = capture(rect, 333, 257);
  Pixels second;
  ASSERT_TRUE(other.capture_with_cursor(rect, 333, 257, std::nullopt, 0, second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, capture(rect, 333, 257));
  now = 1254ms;
  EXPECT_NE(first, capture(rect, 333, 257));  // the box moved a step
}

TEST_F(ConsoleScreen, KeyChangesWithEachStepOnlyWhileTheBoxMoves) {
  std::uint64_t previous = key_at(0);
  for (std::int64_t t = 20; t <= 4040; t += 20) {
    const std::uint64_t key = key_at(t);
    const std::int64_t within = t % 4000;
    const bool moved = within <= 1980;  // a step at 0, 20, ..., 1980 of every 4 s
    EXPECT_EQ(key != previous, moved) << t;
    if (t % 200 == 0) {
      EXPECT_EQ(key_at(t + 19), key) << t;  // nothing changes within a step
    }
    previous = key;
  }
  // One full circle: 100 different pictures in one moving phase.
  std::set<std::uint64_t> keys;
  for (std::int64_t t = 0; t < 2000; t += 20) keys.insert(key_at(t));
  EXPECT_EQ(keys.size(), 100u);
}

TEST_F(ConsoleScreen, BoxCirclesAroundTheCentre) {
  for (std::int64_t t : {0, 20, 500, 1980, 3000}) {
    const auto corner = ConsoleScreenSource::box_corner(std::chrono::milliseconds(t));
    const double dx = corner.x + 48 - 960.0, dy = corner.y + 48 - 540.0;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 200.0, 1.0) << t;
  }
  EXPECT_EQ(ConsoleScreenSource::box_corner(2000ms), (core::CursorPosition{1160 - 48, 540 - 48}));
  // The box, unlike the background in every channel, where it stands.
  now = 3000ms;
  const Pixels full = capture(ConsoleScreenSource::primary, 1920, 1080);
  const Bgra box = pixel(full, 1920, 1160, 540);
  const Bgra background = pixel(full, 1920, 100, 100);
  EXPECT_NE(box.b, background.b);
  EXPECT_NE(box.g, background.g);
  EXPECT_NE(box.r, background.r);
  EXPECT_EQ(pixel(full, 1920, 1160 - 48, 540 - 48), box);
  EXPECT_EQ(pixel(full, 1920, 1160 - 49, 540 - 48), background);
}

TEST_F(ConsoleScreen, ArrowTipAtTheCursor) {
  now = 3000ms;
  // 1920 x 1080 shown at 1280 x 720: the cursor (960, 540) lands on (640, 360), drawn 106 pixels.
  Pixels p = capture(ConsoleScreenSource::primary, 1280, 720);
  const Bgra black{0, 0, 0, 255}, white{255, 255, 255, 255};
  EXPECT_EQ(pixel(p, 1280, 640, 360), black);
  EXPECT_NE(pixel(p, 1280, 639, 360), black);
  EXPECT_NE(pixel(p, 1280, 640, 359), black);
  EXPECT_EQ(pixel(p, 1280, 650, 394), white);  // inside the arrow
  EXPECT_EQ(pixel(p, 1280, 640 + 106, 360 + 106), pixel(p, 1280, 100, 100));  // past its square

  ConsoleInputSink sink(screen);
  sink.move_mouse(100, -40);
  EXPECT_EQ(screen->cursor(), (core::CursorPosition{1060, 500}));
  p = capture(ConsoleScreenSource::primary, 1280, 720);
  EXPECT_EQ(pixel(p, 1280, 706, 333), black);
  EXPECT_NE(pixel(p, 1280, 705, 333), black);
}

TEST_F(ConsoleScreen, CursorFollowsTheMouseAndStaysOnTheMonitors) {
  ConsoleInputSink sink(screen);
  struct Move {
    std::int32_t dx, dy;
    core::CursorPosition expected;
  };
  const Move moves[] = {
      {2000, 600, {2960, 1023}},  // onto the right monitor, below its bottom: its last row
      {1000, 0, {3199, 1023}},
      {-3199, 0, {0, 1023}},  // back onto the left monitor, which is taller
      {-5, 100, {0, 1079}},
      {0, -5000, {0, 0}},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), {3199, 1023}},
      {std::numeric_limits<std::int32_t>::min(), 0, {0, 1023}},
  };
  for (const auto& m : moves) {
    sink.move_mouse(m.dx, m.dy);
    EXPECT_EQ(screen->cursor(), m.expected) << m.dx << " " << m.dy;
  }
  sink.move_mouse(1920, 0);
  const auto on = screen->cursor_monitor();
  ASSERT_TRUE(on);
  EXPECT_EQ(on->monitor, ConsoleScreenSource::secondary);
  EXPECT_EQ(on->cursor, (core::CursorPosition{1920, 1023}));
}

TEST_F(ConsoleScreen, AnyRectangleAtAnySize) {
  EXPECT_EQ(screen->list_monitors(), (std::vector<ScreenRect>{ConsoleScreenSource::primary, ConsoleScreenSource::secondary}));
  // Below the shorter right monitor and left of the desktop there is nothing: black.
  const Pixels p = capture({-100, 1000, 3400, 100}, 340, 10);
  ASSERT_EQ(p.size(), 340u * 10 * 4);
  for (std::size_t i = 3; i < p.size(); i += 4) ASSERT_EQ(p[i], 255);
  EXPECT_EQ(pixel(p, 340, 0, 5), (Bgra{0, 0, 0, 255}));      // x < 0
  EXPECT_EQ(pixel(p, 340, 300, 9), (Bgra{0, 0, 0, 255}));    // (2905, 1095): below the right monitor
  EXPECT_NE(pixel(p, 340, 300, 0), (Bgra{0, 0, 0, 255}));    // (2905, 1005): on it
  EXPECT_NE(pixel(p, 340, 300, 0), pixel(p, 340, 50, 0));    // two backgrounds
  Pixels one;
  ASSERT_TRUE(screen->capture_rect({5, 5, 1, 1}, one));
  EXPECT_EQ(one.size(), 4u);
  ASSERT_TRUE(screen->capture_scaled({0, 0, 3200, 1080}, 1, 1, one));
  EXPECT_EQ(one.size(), 4u);
  for (const auto& [rect, w, h] : {std::tuple{ScreenRect{0, 0, 0, 10}, 10u, 10u}, {ScreenRect{0, 0, 10, 0}, 10u, 10u},
                                   {ScreenRect{0, 0, 10, 10}, 0u, 10u}, {ScreenRect{0, 0, 10, 10}, 10u, 0u}}) {
    Pixels out;
    const auto r = screen->capture_with_cursor(rect, w, h, std::nullopt, 0, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "empty rect");
  }
}

TEST_F(ConsoleScreen, LockScreenHidesTheCursorMonitor) {
  EXPECT_TRUE(screen->toggle_lock());
  const auto locked = screen->cursor_monitor();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().text, std::nullopt);
  EXPECT_EQ(screen->list_monitors().size(), 2u);
  EXPECT_EQ(capture(ConsoleScreenSource::primary, 64, 36).size(), 64u * 36 * 4);
  EXPECT_FALSE(screen->toggle_lock());
  EXPECT_TRUE(screen->cursor_monitor());
}

TEST_F(ConsoleScreen, CapturesAndMovesFromSeveralThreads) {
  ConsoleInputSink sink(screen);
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    for (int i = 0; !stop; ++i) sink.move_mouse(i % 2 ? 37 : -37, i % 3 ? 11 : -22);
  });
  for (int i = 0; i < 50; ++i) {
    now = std::chrono::milliseconds(i * 20);
    Pixels out;
    ASSERT_TRUE(screen->capture_with_cursor(ConsoleScreenSource::primary, 320, 180, 24, 2, out));
    ASSERT_TRUE(screen->cursor_monitor());
  }
  stop = true;
  mover.join();
}

}  // namespace
}  // namespace orvane::app::console
