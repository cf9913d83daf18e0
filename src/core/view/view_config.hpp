#pragma once
// The parameters of one screen-view task. The member defaults are the service's own limits for
// views of relayed sessions; a session on the local network builds its own values.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace orvane::core {

struct ViewConfig {
  // Bytes per second the pacer's bucket refills with; none streams without a budget.
  std::optional<std::uint64_t> byte_budget = 120'000;
  // Pictures are scaled down so that neither side exceeds this many pixels.
  std::optional<std::uint32_t> longest_side = 640;
  // Least time between two changed pictures.
  std::chrono::nanoseconds frame_interval = std::chrono::milliseconds{100};
  // After the phone's last input, the time during which pictures follow at the frame interval.
  std::chrono::nanoseconds active_time = std::chrono::seconds{2};
  // The time after the active time during which changed pictures follow at the slow interval.
  std::chrono::nanoseconds settling_time = std::chrono::seconds{10};
  // None switches the active, settling and idle phases off.
  std::optional<std::chrono::nanoseconds> slow_interval = std::chrono::seconds{1};
  // JPEG quality per frame kind: [0] changed picture, [1] refinement.
  std::array<std::uint8_t, 2> jpeg_quality{40, 70};

  friend bool operator==(const ViewConfig&, const ViewConfig&) = default;
};

}  // namespace orvane::core
