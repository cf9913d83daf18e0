#pragma once
// Deadlines of the relay client: sums that saturate (a limit too large for the clock means no
// deadline) and an operation raced against one.

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/async/select.hpp"

namespace orvane::core {

using RelayClock = std::chrono::steady_clock;

// now + limit, or none when the sum does not fit the clock (no deadline applies then).
inline std::optional<RelayClock::time_point> deadline_after(std::chrono::nanoseconds limit,
                                                            RelayClock::time_point now = RelayClock::now()) {
  const auto step = std::chrono::duration_cast<RelayClock::duration>(limit);
  if (step <= RelayClock::duration::zero()) return now;
  if (step > RelayClock::time_point::max() - now) return std::nullopt;
  return now + step;
}

// `op` raced against `deadline`: its value, or none when the deadline came first (`op` is then
// cancelled and awaited, and what it returns is dropped). Without a deadline `op` runs to its end. `T` must be default
// constructible (the form in which a cancelled coroutine reports).
template <class T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> op,
                                                std::optional<RelayClock::time_point> deadline) {
  namespace asio = boost::asio;
  if (!deadline) co_return std::optional<T>(co_await std::move(op));
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, *deadline);
  auto done = co_await async::select(asio::co_spawn(executor, std::move(op), asio::deferred),
                                     timer.async_wait(asio::deferred));
  auto& [error, value] = done.template get<0>();
  // The deadline first: whatever the cancelled operation then returned is not its result.
  if (done.first() == 1 && done.template completed<1>()) co_return std::nullopt;
  if (error) std::rethrow_exception(error);
  co_return std::optional<T>(std::move(value));
}

}  // namespace orvane::core
