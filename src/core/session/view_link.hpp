#pragma once
// What passes between a session and its screen-view task: the request watch, the task's reports
// (a queue of 4 events) and the session's handle on the running task. The types themselves belong
// to the view (core/view/view_stream.hpp); the session keeps one queue for all its view tasks.

#include "core/async/queue.hpp"
#include "core/view/view_stream.hpp"

namespace orvane::core {

using ViewEventSender = async::QueueSender<ViewEvent>;
using ViewEventReceiver = async::QueueReceiver<ViewEvent>;

// The queue of 4 events from the view task to its session.
struct ViewEventQueue {
  ViewEventSender sender;
  ViewEventReceiver receiver;
};
ViewEventQueue make_view_event_queue();

}  // namespace orvane::core
