#include "core/async/select.hpp"

#include "core/async/queue.hpp"
#include "core/async/task.hpp"
#include "core/async/watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include "support/io_run.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orvane::core::async {
namespace {

using namespace std::chrono_literals;

template <class F>
void run_coroutine(asio::io_context& ioc, F body, int threads = 1) {
  asio::co_spawn(asio::make_strand(ioc), std::move(body), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  test::run_threads(ioc, threads);
}

TEST(Select, ItemsThatCompletedInTheLosingBranchAreDelivered) {
  asio::io_context ioc;
  auto [a_tx, a_rx] = make_queue<std::string>(4);
  auto [b_tx, b_rx] = make_queue<std::string>(4);
  ASSERT_TRUE(a_tx.try_send("a1").has_value());
  ASSERT_TRUE(b_tx.try_send("b1").has_value());
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    // Both are ready: one wins, the other completed before it could be cancelled.
    auto s = co_await select(a_rx.async_receive(asio::deferred), b_rx.async_receive(asio::deferred));
    EXPECT_TRUE(s.completed<0>());
    EXPECT_TRUE(s.completed<1>());
    EXPECT_EQ(std::get<1>(s.get<0>()), "a1");
    EXPECT_EQ(std::get<1>(s.get<1>()), "b1") << "the loser's item is in the results, not lost";
  });
  EXPECT_EQ(b_rx.try_receive(), std::unexpected(ReceiveError::empty));
}

TEST(Select, CompletedResultsAreVisitedInRotationSkippingCancelledOnes) {
  asio::io_context ioc;
  auto [a_tx, a_rx] = make_queue<int>(4);
  auto [b_tx, b_rx] = make_queue<int>(4);
  auto [c_tx, c_rx] = make_queue<int>(4);
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    struct Case {
      std::size_t start;
      std::vector<int> expected;
    };
    const Case cases[] = {{0, {10, 30}}, {1, {30, 10}}, {2, {30, 10}}, {5, {30, 10}}};
    for (const auto& c : cases) {
      EXPECT_TRUE(a_tx.try_send(10).has_value());
      EXPECT_TRUE(c_tx.try_send(30).has_value());  // b stays empty and is cancelled
      auto s = co_await select(a_rx.async_receive(asio::deferred), b_rx.async_receive(asio::deferred),
                               c_rx.async_receive(asio::deferred));
      std::vector<int> seen;
      s.visit_completed(c.start, [&](auto i) { seen.push_back(*std::get<1>(s.template get<decltype(i)::value>())); });
      EXPECT_EQ(seen, c.expected) << c.start;
    }
  });
}

TEST(Select, ACancelledWaitingReceiveLeavesLaterItemsInTheQueue) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<std::string>(4);
  auto [watch_tx, watch_rx] = make_watch<int>(0);
  watch_tx.send(1);
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    auto s = co_await select(rx.async_receive(asio::deferred), watch_rx.async_changed(asio::deferred));
    EXPECT_EQ(s.first(), 1u);
    EXPECT_FALSE(s.completed<0>());
    EXPECT_EQ(std::get<1>(s.get<0>()), std::nullopt);
    EXPECT_TRUE(std::get<1>(s.get<1>()));
  });
  ASSERT_TRUE(tx.try_send("later").has_value());
  EXPECT_EQ(rx.try_receive(), "later");
}

TEST(Select, DisabledSourceStartsNothingAndEndsWithTheRound) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<std::string>(4);
  ASSERT_TRUE(tx.try_send("untouched").has_value());
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    asio::steady_timer now(co_await asio::this_coro::executor, 0ms);
    auto s = co_await select(only_if(false, rx.async_receive(asio::deferred)), now.async_wait(asio::deferred));
    EXPECT_EQ(s.first(), 1u);
    EXPECT_FALSE(s.completed<0>());
    auto enabled = co_await select(only_if(true, rx.async_receive(asio::deferred)));
    EXPECT_EQ(std::get<1>(enabled.get<0>()), "untouched");
  });
}

TEST(Select, AbortingALoopThatSelectsEndsItAndTakesNothing) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<int>(4);
  auto [watch_tx, watch_rx] = make_watch<bool>(false);
  int rounds = 0;
  auto loop = spawn(ioc.get_executor(), [&]() -> asio::awaitable<void> {
    for (;;) {
      auto s = co_await select(rx.async_receive(asio::deferred), watch_rx.async_changed(asio::deferred));
      ++rounds;
      EXPECT_FALSE(s.completed<0>());
    }
  });
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    EXPECT_FALSE(co_await loop.join_for(std::chrono::milliseconds(0)));
    loop.abort();
    EXPECT_EQ(co_await loop.join(), std::unexpected(TaskError::aborted));
  });
  EXPECT_LE(rounds, 1) << "at most the round that was cut short";
  ASSERT_TRUE(tx.try_send(1).has_value());
  EXPECT_EQ(rx.try_receive(), 1);
}

// A consumer that races every receive against a second, busier source loses no item and
// takes each once, in order, with producers and the consumer on two threads.
TEST(Select, RacingReceivesUnderContentionLoseNothing) {
  constexpr int items = 5000;
  asio::io_context ioc;
  auto [tx, rx] = make_queue<int>(8);
  auto [noise_tx, noise_rx] = make_queue<int>(unbounded);
  asio::co_spawn(
      asio::make_strand(ioc),
      [tx = tx, noise_tx = noise_tx]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < items; ++i) {
          noise_tx.try_send(i);
          if (!(co_await tx.send(i)).has_value()) co_return;
        }
      },
      asio::detached);
  { auto drop = std::move(tx); auto drop_noise = std::move(noise_tx); }

  std::vector<int> got;
  int noise = 0;
  run_coroutine(
      ioc,
      [&]() -> asio::awaitable<void> {
        bool noise_open = true;
        for (;;) {
          auto s = co_await select(rx.async_receive(asio::deferred),
                                   only_if(noise_open, noise_rx.async_receive(asio::deferred)));
          if (s.completed<1>()) {
            if (std::get<1>(s.get<1>())) ++noise;
            else noise_open = false;
          }
          if (s.completed<0>()) {
            auto& item = std::get<1>(s.get<0>());
            if (!item) break;
            got.push_back(*item);
          }
        }
      },
      2);
  ASSERT_EQ(got.size(), std::size_t{items});
  for (int i = 0; i < items; ++i) ASSERT_EQ(got[i], i);
  EXPECT_EQ(noise, items);
}

TEST(Select, OnlyIfWithMakesTheOperationOnlyWhenEnabled) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<std::string>(4);
  ASSERT_TRUE(tx.try_send("ready").has_value());
  std::optional<Task<int>> absent;
  int made = 0;
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    // Disabled: the source does not exist, and nothing is made of it.
    auto s = co_await select(rx.async_receive(asio::deferred), only_if_with(absent.has_value(), [&] {
                               ++made;
                               return absent->async_join(asio::deferred);
                             }));
    EXPECT_EQ(std::get<1>(s.get<0>()), "ready");
    EXPECT_FALSE(s.completed<1>());

    // Enabled: made when the wait starts, and it completes like any other source.
    absent.emplace(spawn(co_await asio::this_coro::executor, []() -> asio::awaitable<int> { co_return 7; }));
    auto t = co_await select(rx.async_receive(asio::deferred), only_if_with(absent.has_value(), [&] {
                               ++made;
                               return absent->async_join(asio::deferred);
                             }));
    EXPECT_TRUE(t.completed<1>());
    EXPECT_FALSE(t.completed<0>());
  });
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace orvane::core::async
