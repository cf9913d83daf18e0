#include "core/service/service_config.hpp"

#include <algorithm>
#include <utility>

namespace orvane::core {

ServiceConfig default_service_config(std::filesystem::path settings_dir) {
  ServiceConfig config;
  config.settings_dir = std::move(settings_dir);
  return config;
}

std::chrono::nanoseconds retry_pause(std::span<const std::chrono::nanoseconds> pauses, std::uint32_t failures) {
  if (pauses.empty()) return std::chrono::seconds{10};
  const std::size_t index = std::max<std::uint32_t>(failures, 1) - 1;
  return pauses[std::min(index, pauses.size() - 1)];
}

}  // namespace orvane::core
