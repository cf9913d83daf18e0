#pragma once
// The console host's screen: a made-up desktop that the screen view can show without a display.
// Two monitors, 1920x1080 at (0, 0) and 1280x1024 at (1920, 0), each with its own plain
// background. On the first a 96x96 box circles (radius 200) around (960, 540): one step every
// 20 ms during the first 2 s of every 4 s, then it stands still for 2 s, so a viewer sees both
// changing and unchanged pictures. The cursor starts at (960, 540), follows the console input
// sink's mouse moves (kept on the monitors) and is drawn as an arrow tipped at its position,
// sized as on Windows. While the lock screen is on, cursor_monitor reports nothing to show.
//
// Pictures depend only on the time given by the injected clock, the cursor and the lock, so the
// same time and rectangle give the same bytes. Safe to call from several threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/platform.hpp"

namespace orvane::app::console {

class ConsoleScreenSource : public core::ScreenSource {
 public:
  // Time since the desktop began; must be safe to call from any thread.
  using Clock = std::function<std::chrono::milliseconds()>;

  static constexpr core::ScreenRect primary{0, 0, 1920, 1080};
  static constexpr core::ScreenRect secondary{1920, 0, 1280, 1024};
  static constexpr std::uint32_t box_side = 96;

  // Without a clock the desktop's time is the steady clock since construction.
  explicit ConsoleScreenSource(Clock clock = {});

  // Moves the cursor by (dx, dy), then to the nearest point on a monitor.
  void move_cursor(std::int32_t dx, std::int32_t dy);
  core::CursorPosition cursor() const;
  // Turns the lock screen on or off; returns whether it is now on.
  bool toggle_lock();

  // The box's top-left corner `elapsed` after the desktop began.
  static core::CursorPosition box_corner(std::chrono::milliseconds elapsed);

  std::expected<core::CursorMonitor, core::ScreenError> cursor_monitor() override;
  std::vector<core::ScreenRect> list_monitors() override;
  std::expected<void, core::ScreenError> capture_rect(const core::ScreenRect& rect, core::Pixels& out) override;
  std::expected<void, core::ScreenError> capture_scaled(const core::ScreenRect& rect, std::uint32_t out_width,
                                                        std::uint32_t out_height, core::Pixels& out) override;
  std::expected<void, core::ScreenError> capture_with_cursor(const core::ScreenRect& rect, std::uint32_t out_width,
                                                             std::uint32_t out_height,
                                                             std::optional<std::uint16_t> cursor_min,
                                                             std::uint8_t zoom, core::Pixels& out) override;

 private:
  Clock clock_;
  mutable std::mutex mutex_;
  core::CursorPosition cursor_{960, 540};
  bool locked_ = false;
};

}  // namespace orvane::app::console
