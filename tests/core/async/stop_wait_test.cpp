#include "core/async/stop_wait.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace orvane::core::async {
namespace {

using namespace std::chrono_literals;
constexpr auto long_pause = std::chrono::hours(1);

struct PauseCase {
  const char* what;
  std::chrono::steady_clock::duration delay;
  // Runs before the pause begins, on the watch and its sender (which it may drop).
  std::function<void(std::optional<WatchSender<bool>>&, WatchReceiver<bool>&)> before;
  // Runs once the pause is under way.
  std::function<void(std::optional<WatchSender<bool>>&)> during;
  bool stopped;
};

TEST(StopWait, APauseEndsEarlyOnlyForAStopAndReportsIt) {
  const PauseCase cases[] = {
      {"no stop", 1ms, {}, {}, false},
      {"raised before, not yet seen", long_pause, [](auto& tx, auto&) { tx->send(true); }, {}, true},
      {"raised during", long_pause, {}, [](auto& tx) { tx->send(true); }, true},
      {"sender dropped during", long_pause, {}, [](auto& tx) { tx.reset(); }, true},
      {"sender gone before", long_pause, [](auto& tx, auto&) { tx.reset(); }, {}, true},
      {"any change ends it, false too", long_pause, {}, [](auto& tx) { tx->send(false); }, true},
      {"raised and seen before: ends after the pause", 1ms,
       [](auto& tx, auto& rx) {
         tx->send(true);
         rx.mark_seen();
       },
       {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    auto [sender, rx] = make_watch(false);
    std::optional<WatchSender<bool>> tx(std::move(sender));
    if (c.before) c.before(tx, rx);
    std::optional<bool> stopped;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { stopped = co_await pause_unless_stopped(rx, c.delay); },
                   asio::detached);
    // Posted after the spawn, so the pause is waiting when it runs.
    if (c.during) asio::post(io, [&] { c.during(tx); });
    io.run();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(*stopped, c.stopped);
  }
}

TEST(StopWait, StopChangedWinsARaceAndLosesOneQuietly) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  auto [tx, rx] = make_watch(false);
  std::optional<std::size_t> winner;
  asio::co_spawn(io,
                 [&]() -> asio::awaitable<void> {
                   asio::steady_timer never(io, long_pause);
                   auto r = co_await (never.async_wait(asio::as_tuple(asio::use_awaitable)) || stop_changed(rx));
                   winner = r.index();
                 },
                 asio::detached);
  asio::post(io, [&] { tx.send(true); });
  io.run();
  EXPECT_EQ(winner, 1u);

  // Losing: the other side completes first and the cancelled wait neither throws nor marks seen.
  io.restart();
  winner.reset();
  asio::co_spawn(io,
                 [&]() -> asio::awaitable<void> {
                   asio::steady_timer soon(io, 1ms);
                   auto r = co_await (soon.async_wait(asio::as_tuple(asio::use_awaitable)) || stop_changed(rx));
                   winner = r.index();
                 },
                 asio::detached);
  io.run();
  EXPECT_EQ(winner, 0u);
  tx.send(true);
  EXPECT_TRUE(rx.has_changed());
}

}  // namespace
}  // namespace orvane::core::async
