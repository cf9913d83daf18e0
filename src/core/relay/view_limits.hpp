#pragma once
// The limits a relay asks for the screen view of one forwarded phone session; a relayed session
// narrows the service's own relayed view settings with them.

#include <cstdint>
#include <optional>

namespace orvane::core {

struct ViewLimits {
  // From the relay's "bytesPerSec".
  std::optional<std::uint64_t> bytes_per_sec;
  // Longest picture side in pixels, from the relay's "maxSide".
  std::optional<std::uint32_t> max_side;
  friend bool operator==(const ViewLimits&, const ViewLimits&) = default;
};

}  // namespace orvane::core
