#include "core/session/view_link.hpp"

#include <algorithm>

namespace orvane::core {

namespace {
constexpr std::uint32_t max_view_side = 1280;
constexpr std::uint8_t max_zoom = 5;
}  // namespace

ViewRequest clamp_view_request(std::uint32_t width, std::uint32_t height, std::uint8_t zoom,
                               std::optional<std::uint16_t> cursor_min) {
  return ViewRequest{std::clamp<std::uint32_t>(width, 1, max_view_side),
                     std::clamp<std::uint32_t>(height, 1, max_view_side), std::min(zoom, max_zoom), cursor_min};
}

ViewEventQueue make_view_event_queue() {
  auto [sender, receiver] = async::make_queue<ViewEvent>(view_event_capacity);
  return ViewEventQueue{std::move(sender), std::move(receiver)};
}

bool stop_view_task(std::optional<ViewHandle>& view) {
  if (!view) return false;
  view->task.abort();
  // Dropping the request sender closes the watch the task reads.
  view.reset();
  return true;
}

}  // namespace orvane::core
