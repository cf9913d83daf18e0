#include "core/view/view_config.hpp"

#include <algorithm>

namespace orvane::core {
namespace {

constexpr std::uint64_t least_relay_budget = 8'000;
constexpr std::uint32_t least_relay_side = 240;

template <class T>
std::optional<T> narrowed(std::optional<T> configured, std::optional<T> relay, T floor) {
  if (!relay) return configured;
  const T asked = std::max(*relay, floor);
  return configured ? std::min(*configured, asked) : asked;
}

}  // namespace

ViewConfig local_view_config() {
  ViewConfig config;
  config.byte_budget.reset();
  config.longest_side.reset();
  config.min_interval = std::chrono::milliseconds{40};
  config.active_period = {};
  config.slow_period = {};
  config.slow_interval.reset();
  config.jpeg_quality = {50, 90};
  return config;
}

ViewConfig view_config_for(const ViewConfig& view_defaults, bool relayed, const std::optional<ViewLimits>& limits) {
  if (!relayed) return local_view_config();
  ViewConfig config = view_defaults;
  if (limits) {
    config.byte_budget = narrowed(config.byte_budget, limits->bytes_per_sec, least_relay_budget);
    config.longest_side = narrowed(config.longest_side, limits->max_side, least_relay_side);
  }
  return config;
}

}  // namespace orvane::core
