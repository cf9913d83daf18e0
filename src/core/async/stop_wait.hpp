#pragma once
// Waits on a stop signal: a watch of bool that its one sender raises once.
//
//   co_await (answer_datagrams(socket) || stop_changed(stop));   // serve until the stop
//   if (co_await pause_unless_stopped(stop, 5s)) co_return;      // a retry pause the stop cuts short
//
// The signal's sender going away counts as a stop: a service handle dropped without a stop still
// ends the tasks that watch it. Both waits can be raced with `||`; the one that loses returns
// quietly when it is cancelled.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "core/async/watch.hpp"

namespace orvane::core::async {

// Completes when `stop` changes (a version it has not seen) or loses its last sender.
inline asio::awaitable<void> stop_changed(WatchReceiver<bool>& stop) {
  co_await stop.async_changed(asio::as_tuple(asio::use_awaitable));
}

// Waits `delay`, cut short by a change of `stop` or the loss of its sender. True when the caller
// is to end: the pause was cut short, or the signal is raised once the pause is over.
inline asio::awaitable<bool> pause_unless_stopped(WatchReceiver<bool>& stop,
                                                  std::chrono::steady_clock::duration delay) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  auto waited = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || stop_changed(stop));
  co_return waited.index() == 1 || stop.current();
}

}  // namespace orvane::core::async
