#pragma once
// What passes between a session and its screen-view task: the clamped request (a watch the
// session may update), the task's reports (a queue of 4 events), and the session's handle on the
// running task.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/async/queue.hpp"
#include "core/async/task.hpp"
#include "core/async/watch.hpp"
#include "proto/enums.hpp"

namespace orvane::core {

inline constexpr std::size_t view_event_capacity = 4;

// A view_start request after clamp_view_request.
struct ViewRequest {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t zoom = 0;
  std::optional<std::uint16_t> cursor_min;
  friend bool operator==(const ViewRequest&, const ViewRequest&) = default;
};

// Width and height 0 become 1 and values above 1,280 become 1,280; a zoom above 5 becomes 5;
// cursorMin passes unchanged.
ViewRequest clamp_view_request(std::uint32_t width, std::uint32_t height, std::uint8_t zoom,
                               std::optional<std::uint16_t> cursor_min);

namespace view_event {
// One finished frame: the "OVV1" header and the JPEG picture.
struct Frame {
  std::vector<std::uint8_t> bytes;
};
// A state notice for the phone, sent as view_state.
struct State {
  proto::ViewStreamState state = proto::ViewStreamState::Streaming;
  std::optional<std::uint64_t> id;
};
// The view task has ended.
struct Ended {};
}  // namespace view_event

using ViewEvent = std::variant<view_event::Frame, view_event::State, view_event::Ended>;
using ViewEventSender = async::QueueSender<ViewEvent>;
using ViewEventReceiver = async::QueueReceiver<ViewEvent>;

// The queue of 4 events from the view task to its session.
struct ViewEventQueue {
  ViewEventSender sender;
  ViewEventReceiver receiver;
};
ViewEventQueue make_view_event_queue();

// The running view task of a session.
struct ViewHandle {
  async::WatchSender<ViewRequest> request;
  async::Task<void> task;
};

// Takes the session's view task if there is one: aborts it and drops the request watch's sender
// (closing the watch). Returns whether a task was there.
bool stop_view_task(std::optional<ViewHandle>& view);

}  // namespace orvane::core
