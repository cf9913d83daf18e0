#include "app/console/console_screen.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace orvane::app::console {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

struct Bgr {
  std::uint8_t b, g, r;
};
constexpr Bgr primary_background{0x80, 0x50, 0x30};
constexpr Bgr secondary_background{0x40, 0x70, 0x40};
constexpr Bgr box_colour{0x20, 0xB0, 0xE0};  // unlike the primary background in every channel
constexpr Bgr black{0, 0, 0};
constexpr Bgr white{0xFF, 0xFF, 0xFF};

constexpr std::array monitors{ConsoleScreenSource::primary, ConsoleScreenSource::secondary};

bool contains(const core::ScreenRect& r, i64 x, i64 y) {
  return x >= r.x && x < i64{r.x} + r.width && y >= r.y && y < i64{r.y} + r.height;
}

// The arrow cursor, 32x32 with its tip (the hotspot) at (0, 0): 0 clear, 1 outline, 2 fill.
constexpr int arrow_size = 32;
using ArrowMask = std::array<std::array<std::uint8_t, arrow_size>, arrow_size>;

constexpr bool in_arrow(int c, int r) {
  if (c < 0 || r < 0 || c >= arrow_size || r >= arrow_size) return false;
  const bool head = r < 22 && c * 10 <= r * 7;
  const bool tail = r >= 15 && r < 30 && c >= (r - 15) / 2 + 4 && c <= (r - 15) / 2 + 8;
  return head || tail;
}

constexpr ArrowMask make_arrow() {
  ArrowMask mask{};
  for (int r = 0; r < arrow_size; ++r) {
    for (int c = 0; c < arrow_size; ++c) {
      if (!in_arrow(c, r)) continue;
      const bool edge = !in_arrow(c - 1, r) || !in_arrow(c + 1, r) || !in_arrow(c, r - 1) || !in_arrow(c, r + 1);
      mask[r][c] = edge ? 1 : 2;
    }
  }
  return mask;
}
constexpr ArrowMask arrow = make_arrow();

// The drawn side of the cursor, by the rules of the Windows capture (native size 32).
u64 cursor_side(const core::ScreenRect& rect, u64 out_w, u64 out_h, std::optional<std::uint16_t> cursor_min,
                std::uint8_t zoom) {
  const u64 v = std::max<u64>(arrow_size * out_w / rect.width, 1);
  const u64 longest = std::max(out_w, out_h);
  if (!cursor_min) return std::max(v, longest / 12);
  if (zoom <= 1) return std::max(v, std::min<u64>(*cursor_min, longest / 6));
  u64 w = std::min<u64>(u64{*cursor_min} * zoom, longest / 6);
  w = std::max(w, v / zoom);
  return std::max<u64>((w * (85 + 15 * u64{zoom}) + 50) / 100, 1);
}

void put(std::uint8_t* p, Bgr c) {
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
  p[3] = 255;
}

}  // namespace

ConsoleScreenSource::ConsoleScreenSource(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [start = std::chrono::steady_clock::now()] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    };
  }
}

void ConsoleScreenSource::move_cursor(std::int32_t dx, std::int32_t dy) {
  std::lock_guard lock(mutex_);
  const i64 x = i64{cursor_.x} + dx, y = i64{cursor_.y} + dy;
  // The nearest point of any monitor.
  i64 best_x = cursor_.x, best_y = cursor_.y;
  u64 best = ~u64{0};
  for (const auto& m : monitors) {
    const i64 cx = std::clamp<i64>(x, m.x, i64{m.x} + m.width - 1);
    const i64 cy = std::clamp<i64>(y, m.y, i64{m.y} + m.height - 1);
    const u64 d = static_cast<u64>((cx - x) * (cx - x)) + static_cast<u64>((cy - y) * (cy - y));
    if (d < best) {
      best = d;
      best_x = cx;
      best_y = cy;
    }
  }
  cursor_ = {static_cast<std::int32_t>(best_x), static_cast<std::int32_t>(best_y)};
}

core::CursorPosition ConsoleScreenSource::cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

bool ConsoleScreenSource::toggle_lock() {
  std::lock_guard lock(mutex_);
  locked_ = !locked_;
  return locked_;
}

core::CursorPosition ConsoleScreenSource::box_corner(std::chrono::milliseconds elapsed) {
  constexpr i64 cycle = 4000, moving = 2000, step = 20, steps_per_circle = moving / step;
  const i64 within = std::max<i64>(elapsed.count(), 0) % cycle;
  // A step at every 20 ms of the moving phase; the 100th closes the circle, where the box rests.
  const i64 position = within < moving ? (within / step + 1) % steps_per_circle : 0;
  const double angle = 2 * std::numbers::pi * static_cast<double>(position) / steps_per_circle;
  const auto centre_x = static_cast<std::int32_t>(std::lround(960 + 200 * std::cos(angle)));
  const auto centre_y = static_cast<std::int32_t>(std::lround(540 + 200 * std::sin(angle)));
  return {centre_x - static_cast<std::int32_t>(box_side / 2), centre_y - static_cast<std::int32_t>(box_side / 2)};
}

std::expected<core::CursorMonitor, core::ScreenError> ConsoleScreenSource::cursor_monitor() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::unexpected(core::ScreenError::no_screen());
  for (const auto& m : monitors) {
    if (contains(m, cursor_.x, cursor_.y)) return core::CursorMonitor{m, cursor_};
  }
  return core::CursorMonitor{primary, cursor_};  // not reached: the cursor stays on a monitor
}

std::vector<core::ScreenRect> ConsoleScreenSource::list_monitors() { return {monitors.begin(), monitors.end()}; }

std::expected<void, core::ScreenError> ConsoleScreenSource::capture_rect(const core::ScreenRect& rect,
                                                                         core::Pixels& out) {
  return capture_with_cursor(rect, rect.width, rect.height, std::nullopt, 0, out);
}

std::expected<void, core::ScreenError> ConsoleScreenSource::capture_scaled(const core::ScreenRect& rect,
                                                                           std::uint32_t out_width,
                                                                           std::uint32_t out_height,
                                                                           core::Pixels& out) {
  return capture_with_cursor(rect, out_width, out_height, std::nullopt, 0, out);
}

std::expected<void, core::ScreenError> ConsoleScreenSource::capture_with_cursor(
    const core::ScreenRect& rect, std::uint32_t out_width, std::uint32_t out_height,
    std::optional<std::uint16_t> cursor_min, std::uint8_t zoom, core::Pixels& out) {
  if (rect.width == 0 || rect.height == 0 || out_width == 0 || out_height == 0) {
    return std::unexpected(core::ScreenError::failed("empty rect"));
  }
  const auto box = box_corner(clock_());
  const auto mouse = cursor();
  out.resize(std::size_t{out_width} * out_height * 4);

  // Nearest sample: the source pixel under each output pixel's centre.
  std::vector<i64> source_x(out_width);
  for (u64 x = 0; x < out_width; ++x) source_x[x] = rect.x + static_cast<i64>((2 * x + 1) * rect.width / (2 * u64{out_width}));
  for (u64 y = 0; y < out_height; ++y) {
    const i64 sy = rect.y + static_cast<i64>((2 * y + 1) * rect.height / (2 * u64{out_height}));
    const bool box_row = sy >= box.y && sy < i64{box.y} + box_side;
    std::uint8_t* row = out.data() + y * out_width * 4;
    for (u64 x = 0; x < out_width; ++x) {
      const i64 sx = source_x[x];
      Bgr c = black;
      if (box_row && sx >= box.x && sx < i64{box.x} + box_side) {
        c = box_colour;
      } else if (contains(primary, sx, sy)) {
        c = primary_background;
      } else if (contains(secondary, sx, sy)) {
        c = secondary_background;
      }
      put(row + x * 4, c);
    }
  }

  // The arrow, its tip at the cursor's place in the picture; clipped at the edges.
  const u64 side = cursor_side(rect, out_width, out_height, cursor_min, zoom);
  const i64 tip_x = (i64{mouse.x} - rect.x) * i64{out_width} / i64{rect.width};
  const i64 tip_y = (i64{mouse.y} - rect.y) * i64{out_height} / i64{rect.height};
  for (u64 dy = 0; dy < side; ++dy) {
    const i64 y = tip_y + static_cast<i64>(dy);
    if (y < 0 || y >= out_height) continue;
    const auto& mask_row = arrow[dy * arrow_size / side];
    for (u64 dx = 0; dx < side; ++dx) {
      const i64 x = tip_x + static_cast<i64>(dx);
      if (x < 0 || x >= out_width) continue;
      const auto cell = mask_row[dx * arrow_size / side];
      if (cell != 0) put(out.data() + (static_cast<u64>(y) * out_width + static_cast<u64>(x)) * 4, cell == 1 ? black : white);
    }
  }
  return {};
}

}  // namespace orvane::app::console
