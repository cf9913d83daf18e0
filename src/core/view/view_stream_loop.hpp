#pragma once
// The body of view_stream_loop for any clock: the product runs it on the steady clock
// (view_stream.cpp); tests include this header to run it on a clock they step.

#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/wait_traits.hpp>

#include "core/async/blocking.hpp"
#include "core/async/interval.hpp"
#include "core/log/log.hpp"
#include "core/view/frame_pacer.hpp"
#include "core/view/view_stream.hpp"
#include "proto/frames.hpp"

namespace orvane::core {

namespace view_detail {

inline constexpr std::string_view log_target = "orvane_core::view";

// What a stream reuses from frame to frame. Pool jobs hold it too, so it outlives a task that is
// cancelled while one of its jobs still runs.
struct StreamBuffers {
  Pixels capture;
  ViewEncoder encoder;
};

struct CapturedPicture {
  std::expected<ViewCapture, ScreenError> capture;
  std::uint64_t change_key = 0;
};

// Whether the task was cancelled while it waited for a job that cannot be interrupted.
inline boost::asio::awaitable<bool> cancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace view_detail

template <class Clock, class WaitTraits = boost::asio::wait_traits<Clock>>
boost::asio::awaitable<void> basic_view_stream_loop(async::WatchReceiver<ViewRequest> request_watch,
                                                    BasicViewTaskInputs<Clock> in) {
  namespace asio = boost::asio;
  using proto::ViewStreamState;
  using namespace view_detail;

  const ViewRequest request = request_watch.current();
  auto& pool = *in.blocking;
  const auto ex = co_await asio::this_coro::executor;

  BasicFramePacer<Clock> pacer(in.config);
  pacer.reset(Clock::now());
  std::uint32_t frame_number = 0;
  std::optional<ViewStreamState> reported;
  std::optional<std::uint64_t> pending_id = in.request_id;
  std::optional<ScreenRect> kept;
  auto buffers = std::make_shared<StreamBuffers>();

  // Notices and the end wait for room; false once the session has gone.
  auto send_state = [&](ViewStreamState state) -> asio::awaitable<bool> {
    auto sent = co_await in.events.send(view_event::State{std::exchange(pending_id, std::nullopt), state});
    co_return sent.has_value();
  };
  auto end_with = [&](ViewStreamState state) -> asio::awaitable<void> {
    if (co_await send_state(state)) co_await in.events.send(view_event::Ended{});
  };

  async::BasicInterval<Clock, WaitTraits> ticks(ex, view_tick_period, Clock::now());
  asio::basic_waitable_timer<Clock, WaitTraits> pause(ex);

  for (;;) {
    co_await ticks.tick();
    // One instant per tick: the pacer sees the time the tick was taken, not when a job ended.
    const auto now = Clock::now();
    if (in.events.is_closed()) co_return;
    if (!in.view_allowed()) {
      co_await end_with(ViewStreamState::Denied);
      co_return;
    }
    pacer.note_input(in.last_input.current());
    if (!pacer.should_capture(now)) continue;

    // Jobs are named locals, not temporaries of the co_await expression: g++ 12 loses captured
    // state of such temporaries.
    auto capture_job = [screen = in.screen, buffers, request, kept] {
      CapturedPicture picture{capture_for_view(*screen, request, kept, buffers->capture)};
      if (picture.capture) picture.change_key = frame_change_key(buffers->capture);
      return picture;
    };
    auto capture_outcome =
        co_await async::async_run_blocking(pool, std::move(capture_job), asio::as_tuple(asio::use_awaitable));
    const auto& capture_failure = std::get<0>(capture_outcome);
    auto& captured = std::get<1>(capture_outcome);
    if (co_await cancelled()) co_return;
    if (capture_failure) {
      co_await end_with(ViewStreamState::Unavailable);
      co_return;
    }
    if (!captured->capture) {
      const auto& error = captured->capture.error();
      if (error.text) log::warn(log_target, "화면 캡처 실패: " + *error.text);
      if (reported != ViewStreamState::Unavailable) {
        if (!co_await send_state(ViewStreamState::Unavailable)) co_return;
        reported = ViewStreamState::Unavailable;
      }
      pause.expires_at(now + view_capture_retry);
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    if (reported != ViewStreamState::Streaming) {
      if (!co_await send_state(ViewStreamState::Streaming)) co_return;
      reported = ViewStreamState::Streaming;
      pacer.reset(now);
    }
    const ViewCapture capture = *captured->capture;
    if (request.zoom == 0) {
      kept = capture.region.rect;
    } else {
      kept.reset();
    }

    const auto decision =
        pacer.decide_frame_kind(now, capture.cursor.cursor.x, capture.cursor.cursor.y, captured->change_key);
    if (decision == FrameDecision::skip) continue;
    const auto kind = decision == FrameDecision::changed ? proto::FrameKind::Changed : proto::FrameKind::Refinement;
    const CaptureRegion target =
        in.config.longest_side ? fit_to_max_side(capture.region, *in.config.longest_side) : capture.region;
    const int quality = in.config.jpeg_quality[decision == FrameDecision::changed ? 0 : 1];

    auto encode_job = [buffers, source = capture.region, target, quality] {
      return encode_for_view(buffers->encoder, buffers->capture, source.out_width, source.out_height, target.out_width,
                             target.out_height, quality);
    };
    auto encode_outcome =
        co_await async::async_run_blocking(pool, std::move(encode_job), asio::as_tuple(asio::use_awaitable));
    const auto& encode_failure = std::get<0>(encode_outcome);
    auto& encoded = std::get<1>(encode_outcome);
    if (co_await cancelled()) co_return;
    if (encode_failure || !*encoded) continue;  // skipped silently

    FrameBuffer frame = std::move(**encoded);
    ++frame_number;
    const auto header = proto::write_view_frame_header(
        {frame_number, static_cast<std::uint16_t>(target.out_width), static_cast<std::uint16_t>(target.out_height),
         target.cursor_x, target.cursor_y, kind});
    std::memcpy(frame.data(), header.data(), header.size());
    if (frame.size() > max_view_frame_size) continue;  // its number is used up
    const std::size_t length = frame.size();
    if (in.events.try_send(view_event::Frame{share_frame(std::move(frame))})) pacer.charge(length);
  }
}

}  // namespace orvane::core
