#pragma once
// Periodic timer whose missed ticks are delayed, not bunched.
//
//   Interval ping(ex, 25s);                    // first tick one period from now
//   Interval view(ex, 20ms, Clock::now());     // first tick at once
//   for (;;) { co_await ping.tick(); ... }
//
// A tick on time schedules the next one a period after its own scheduled instant, so the timer
// does not drift. A tick taken late (the timer fired late, or the caller came back late because it
// was busy) schedules the next one a full period after the moment it was taken: lost ticks are
// never made up in a burst. Up to `late_tolerance` (5 ms, at most half a period) of lateness
// counts as on time, so ordinary timer latency does not shift the schedule.
// A cancelled tick (its handler's cancellation slot) completes with `operation_aborted` and does
// not advance the schedule.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/wait_traits.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

namespace orvane::core::async {

namespace asio = boost::asio;

template <class Clock, class WaitTraits = asio::wait_traits<Clock>>
class BasicInterval {
 public:
  using clock_type = Clock;
  using duration = typename Clock::duration;
  using time_point = typename Clock::time_point;

  // First tick at `first`, then every `period`.
  BasicInterval(asio::any_io_executor ex, duration period, time_point first)
      : timer_(std::move(ex)), period_(period), next_(first) {}
  // First tick one period from now.
  BasicInterval(asio::any_io_executor ex, duration period)
      : BasicInterval(std::move(ex), period, Clock::now() + period) {}

  // Completes at the next tick with its scheduled instant. Signature void(error_code, time_point).
  template <class Token>
  auto async_tick(Token&& token) {
    return asio::async_compose<Token, void(boost::system::error_code, time_point)>(
        [this, waiting = false](auto& self, boost::system::error_code ec = {}) mutable {
          if (!waiting) {
            waiting = true;
            timer_.expires_at(next_);
            timer_.async_wait(std::move(self));
            return;
          }
          if (ec) {
            self.complete(ec, time_point{});
            return;
          }
          const time_point scheduled = next_;
          const time_point now = Clock::now();
          next_ = now - scheduled > late_tolerance() ? now + period_ : scheduled + period_;
          self.complete(ec, scheduled);
        },
        token, timer_);
  }

  asio::awaitable<time_point> tick() { return async_tick(asio::use_awaitable); }

  // The instant the next tick is due.
  time_point next_tick() const { return next_; }

 private:
  duration late_tolerance() const {
    return std::min<duration>(std::chrono::duration_cast<duration>(std::chrono::milliseconds(5)), period_ / 2);
  }

  asio::basic_waitable_timer<Clock, WaitTraits> timer_;
  duration period_;
  time_point next_;
};

using Interval = BasicInterval<std::chrono::steady_clock>;

}  // namespace orvane::core::async
