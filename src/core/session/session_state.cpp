#include "core/session/session_state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::core {
namespace asio = boost::asio;

SessionDeadline::SessionDeadline(const asio::any_io_executor& executor, SessionClock::time_point first)
    : SessionDeadline(executor, first, async::make_queue<Passed>(1)) {}

SessionDeadline::SessionDeadline(const asio::any_io_executor& executor, SessionClock::time_point first,
                                 std::pair<async::QueueSender<Passed>, async::QueueReceiver<Passed>> queue)
    : at_(first), armed_(first), timer_(executor), passed_tx_(std::move(queue.first)),
      passed_rx_(std::move(queue.second)) {}

void SessionDeadline::set(SessionClock::time_point at) {
  at_ = at;
  // A later deadline is found when the watcher wakes; an earlier one must wake it now.
  if (sleeping_ && at < armed_) {
    rearm_ = true;
    timer_.cancel();
  }
}

asio::awaitable<void> SessionDeadline::watch() {
  for (;;) {
    armed_ = at_;
    timer_.expires_at(armed_);
    sleeping_ = true;
    auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    sleeping_ = false;
    if (ec) {
      if (std::exchange(rearm_, false)) continue;
      co_return;  // aborted: the session ends
    }
    if (!passed()) continue;  // renewed meanwhile: sleep until the new deadline
    // Waits while the session has not taken the previous report yet.
    auto [send_ec, sent] = co_await passed_tx_.async_send(Passed{}, asio::as_tuple(asio::use_awaitable));
    if (send_ec || !sent) co_return;
  }
}

}  // namespace orvane::core
