#pragma once
// The parameters of one screen-view task. The member defaults are the service's own limits for
// views of relayed sessions; view_config_for picks the values of a session.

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
  std::chrono::nanoseconds min_interval = std::chrono::milliseconds{100};
  // After the phone's last input, the time during which pictures follow at the minimum interval.
  std::chrono::nanoseconds active_period = std::chrono::seconds{2};
  // The time after the active period during which changed pictures follow at the slow interval.
  std::chrono::nanoseconds slow_period = std::chrono::seconds{10};
  // None switches the active, slow and idle phases off.
  std::optional<std::chrono::nanoseconds> slow_interval = std::chrono::seconds{1};
  // JPEG quality per frame kind: [0] changed picture, [1] refinement.
  std::array<std::uint8_t, 2> jpeg_quality{40, 70};

  friend bool operator==(const ViewConfig&, const ViewConfig&) = default;
};

// What the relay asks of one relayed session's view ("bytesPerSec", "maxSide").
struct ViewLimits {
  std::optional<std::uint64_t> bytes_per_sec;
  std::optional<std::uint32_t> max_side;
  friend bool operator==(const ViewLimits&, const ViewLimits&) = default;
};

// A view on the local network: no budget, no longest side, 40 ms apart, never pausing; JPEG
// qualities 50 and 90.
ViewConfig local_view_config();

// The view limits of a session. Local: local_view_config(). Relayed: the service's
// `view_defaults`, narrowed by the relay's limits, each first raised to its floor (8,000 bytes per
// second, 240 pixels); where both give a value the smaller one holds.
ViewConfig view_config_for(const ViewConfig& view_defaults, bool relayed, const std::optional<ViewLimits>& limits);

}  // namespace orvane::core
