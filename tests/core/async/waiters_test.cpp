// Behaviour shared by every channel of the toolkit: what happens to parked waiters when the
// context of their handlers goes away.
#include "core/async/broadcast.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/queue.hpp"
#include "core/async/task.hpp"
#include "core/async/watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace orvane::core::async {
namespace {

// Every coroutine below holds a copy of `alive` while it waits.
TEST(Waiters, DestroyingTheContextDestroysCoroutinesParkedOnEveryChannel) {
  auto alive = std::make_shared<int>(0);
  auto [watch_tx, watch_rx] = make_watch<int>(0);
  auto [queue_tx, queue_rx] = make_queue<int>(1);
  auto [full_tx, full_rx] = make_queue<int>(1);
  ASSERT_TRUE(full_tx.try_send(0).has_value());
  auto [cast_tx, cast_rx] = make_broadcast<int>(4);
  auto [reply_tx, reply_rx] = make_oneshot<int>();
  TaskSet set;
  std::optional<Task<void>> joined;
  {
    asio::io_context other;  // the awaited task lives on a context that stays
    asio::io_context ioc;
    auto ex = ioc.get_executor();
    auto park = [&](auto body) { asio::co_spawn(ex, std::move(body), asio::detached); };
    park([alive, &watch_rx]() -> asio::awaitable<void> { co_await watch_rx.changed(); });
    park([alive, &queue_rx]() -> asio::awaitable<void> { co_await queue_rx.receive(); });
    park([alive, &full_tx]() -> asio::awaitable<void> { co_await full_tx.send(1); });
    park([alive, &cast_rx]() -> asio::awaitable<void> { co_await cast_rx.receive(); });
    park([alive, &reply_rx]() -> asio::awaitable<void> { co_await reply_rx.receive(); });
    auto stuck = spawn(other.get_executor(), [](QueueReceiver<int> rx) -> asio::awaitable<void> {
      co_await rx.receive();
    }(queue_rx));
    park([alive, stuck]() -> asio::awaitable<void> { co_await stuck.join(); });
    set.spawn(other.get_executor(), [](QueueReceiver<int> rx) -> asio::awaitable<void> {
      co_await rx.receive();
    }(queue_rx));
    park([alive, set]() mutable -> asio::awaitable<void> { co_await set.join_all(); });
    ioc.poll();
    EXPECT_EQ(alive.use_count(), 8);
    // `other` is destroyed too, last: its task ends unrun as well.
  }
  EXPECT_EQ(alive.use_count(), 1) << "every parked coroutine frame was destroyed with its context";

  // The channels stay usable and hold no dead waiter: a sent item stays queued, a value is kept.
  EXPECT_TRUE(queue_tx.try_send(5).has_value());
  EXPECT_EQ(queue_rx.try_receive(), 5);
  EXPECT_EQ(full_rx.try_receive(), 0);
  EXPECT_EQ(full_rx.try_receive(), std::unexpected(ReceiveError::empty)) << "the dropped send put nothing in";
  EXPECT_TRUE(reply_tx.send(3));
  watch_tx.send(1);
  EXPECT_EQ(cast_tx.send(1), 1u);
}

// Another thread keeps waking the waiters of a watch and a queue while their context, run on two
// threads, is stopped and destroyed: a completion taken from the channel just before the shutdown
// must be posted before the context goes, or not at all.
TEST(Waiters, CompletionsFromAnotherThreadNeverReachAContextThatShutDown) {
  constexpr int rounds = 200;
  constexpr int waiters = 4;
  for (int round = 0; round < rounds; ++round) {
    auto alive = std::make_shared<int>(0);
    auto [watch_tx, watch_rx] = make_watch<int>(0);
    auto [queue_tx, queue_rx] = make_queue<int>(unbounded);
    std::atomic<bool> done{false};
    std::atomic<int> woken{0};
    std::thread sender([&, &watch_tx = watch_tx, &queue_tx = queue_tx] {
      for (int n = 0; !done; ++n) {
        watch_tx.send(n);
        (void)queue_tx.try_send(n);
      }
    });
    {
      asio::io_context ioc;
      for (int i = 0; i < waiters; ++i) {
        asio::co_spawn(
            asio::make_strand(ioc),
            [alive, &woken, watch_rx = watch_rx, queue_rx = queue_rx]() mutable -> asio::awaitable<void> {
              for (;;) {
                co_await watch_rx.changed();
                co_await queue_rx.receive();
                ++woken;
              }
            },
            asio::detached);
      }
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t) threads.emplace_back([&] { ioc.run(); });
      while (woken < waiters) std::this_thread::yield();  // they are going round
      ioc.stop();
      for (auto& t : threads) t.join();
    }
    EXPECT_EQ(alive.use_count(), 1) << "round " << round;
    done = true;
    sender.join();
  }
}

}  // namespace
}  // namespace orvane::core::async
