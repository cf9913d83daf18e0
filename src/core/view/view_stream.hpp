#pragma once
// The screen-view task of one phone session and what it hands the session.
//
//   std::optional<ViewHandle> view;                              // the session's view handle
//   bool was_running = stop_view_task(view);
//   view = start_view_task(ex, clamp_view_request(w, h, zoom, cursor_min),
//                          {screen, view_events_tx, allowed, id, view_config_for(defaults, relayed, limits),
//                           last_input_rx, blocking_pool});
//
// Every 20 ms the task captures the screen around the cursor on the blocking pool, lets its
// FramePacer decide, scales and encodes the picture (again on the pool) and offers the finished
// "OVV1" frame to the session's view-events queue without waiting (a full queue drops it). State
// notices and its own end wait for room. The session cancels the task; a job already running on
// the pool finishes, its result unused, and keeps the stream's buffers alive until then.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/async/queue.hpp"
#include "core/async/task.hpp"
#include "core/async/watch.hpp"
#include "core/platform.hpp"
#include "core/view/jpeg_encoder.hpp"
#include "core/view/screen.hpp"
#include "core/view/view_config.hpp"
#include "core/view/view_frame.hpp"
#include "proto/enums.hpp"

namespace orvane::core {

// ---- what the task reports to its session --------------------------------------------------------

namespace view_event {
// One finished frame, for the session's latest-frame slot.
struct Frame {
  ViewFrame frame;
};
// To be sent as view_state {id, state}; only the task's first notice carries the view_start id.
struct State {
  std::optional<std::uint64_t> id;
  proto::ViewStreamState state = proto::ViewStreamState::Streaming;
  friend bool operator==(const State&, const State&) = default;
};
// The task ended by itself (after "denied", or after a failed capture job).
struct Ended {
  friend bool operator==(const Ended&, const Ended&) = default;
};
}  // namespace view_event

using ViewEvent = std::variant<view_event::Frame, view_event::State, view_event::Ended>;

// The session's view-events queue holds this many events.
inline constexpr std::size_t view_events_capacity = 4;
// A longer frame is dropped; its frame number is used up.
inline constexpr std::size_t max_view_frame_size = 2 * 1024 * 1024;
inline constexpr std::chrono::milliseconds view_tick_period{20};
// Pause after a failed capture before the next try.
inline constexpr std::chrono::seconds view_capture_retry{1};

// ---- capture and encoding jobs --------------------------------------------------------------------

// One capture: where the cursor was and what was captured; the pixels went to the caller's buffer.
struct ViewCapture {
  CursorMonitor cursor;
  CaptureRegion region;
};

// cursor_monitor, list_monitors, view_capture_region, capture_with_cursor into `pixels`;
// the first error ends it. Blocks: runs on the blocking pool.
std::expected<ViewCapture, ScreenError> capture_for_view(ScreenSource& screen, const ViewRequest& request,
                                                         const std::optional<ScreenRect>& kept, Pixels& pixels);

// What a stream keeps for encoding: the TurboJPEG handle, the scaled picture, its frame pool.
struct ViewEncoder {
  JpegEncoder jpeg;
  Pixels scaled;
  std::shared_ptr<FramePool> frames = FramePool::create();
};

// Scales `pixels` (width * height * 4 bytes; used as they are when the sizes are equal) to the
// target with downscale_area_average and encodes a baseline JPEG at `quality` into a frame buffer
// of the encoder's pool, right after the 20 header bytes (left for the caller to fill). A buffer
// of the wrong length, a target side of 0 or above 65,535 is an encoding error. Blocks.
std::expected<FrameBuffer, std::string> encode_for_view(ViewEncoder& encoder, std::span<const std::uint8_t> pixels,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t target_width, std::uint32_t target_height,
                                                        int quality);

// ---- the task ------------------------------------------------------------------------------------

// What view_stream_loop works with besides the request. `Clock` is the task's clock (the tick,
// the retry pause, the pacer and `last_input`); tests use one they step by hand.
template <class Clock>
struct BasicViewTaskInputs {
  std::shared_ptr<ScreenSource> screen;
  async::QueueSender<ViewEvent> events;
  // The allowScreenView setting, read on every tick (screen_view_allowed).
  std::function<bool()> view_allowed;
  // The view_start's id, handed out with the first notice.
  std::optional<std::uint64_t> request_id;
  ViewConfig config;
  // The instant of the phone's last input message, written by the session.
  async::WatchReceiver<typename Clock::time_point> last_input;
  // The runtime's pool for blocking work, held until the task and its last job have ended.
  std::shared_ptr<boost::asio::thread_pool> blocking;
};
using ViewTaskInputs = BasicViewTaskInputs<std::chrono::steady_clock>;

// Runs until the session cancels it, the view-events queue closes, the view is not allowed any
// more ("denied", Ended) or a capture job fails ("unavailable", Ended). The request watch's value
// is fixed for the task's life: a new view_start makes a new task.
boost::asio::awaitable<void> view_stream_loop(async::WatchReceiver<ViewRequest> request, ViewTaskInputs inputs);

// The session's hold on its running view: the request watch's sending end and the task.
struct ViewHandle {
  async::WatchSender<ViewRequest> request;
  async::Task<void> task;
};

// Makes the request watch and starts view_stream_loop on `ex`.
ViewHandle start_view_task(const boost::asio::any_io_executor& ex, const ViewRequest& request, ViewTaskInputs inputs);

// Takes the handle out; when there was one, cancels its task, lets go of the task and the request
// watch, and returns true.
bool stop_view_task(std::optional<ViewHandle>& handle);

}  // namespace orvane::core
