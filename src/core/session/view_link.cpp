#include "core/session/view_link.hpp"

namespace orvane::core {

ViewEventQueue make_view_event_queue() {
  auto [sender, receiver] = async::make_queue<ViewEvent>(view_events_capacity);
  return ViewEventQueue{std::move(sender), std::move(receiver)};
}

}  // namespace orvane::core
