// Behaviour shared by every channel of the toolkit, and by `select` over them: what happens to
// waiting handlers when the context they belong to goes away.
#include "core/async/broadcast.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/queue.hpp"
#include "core/async/select.hpp"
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

#include "support/latch.hpp"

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

// A disabled source holds the group's handler only in the group's own cancellation slot; a select
// parked with one when its context is destroyed must go with the context all the same.
TEST(Waiters, AParkedSelectWithADisabledSourceEndsWithItsContext) {
  auto alive = std::make_shared<int>(0);
  auto [tx, rx] = make_queue<int>(1);
  auto [watch_tx, watch_rx] = make_watch<int>(0);
  {
    asio::io_context ioc;
    asio::co_spawn(
        asio::make_strand(ioc),
        [alive, &rx, &watch_rx]() -> asio::awaitable<void> {
          co_await select(only_if(false, rx.async_receive(asio::deferred)), watch_rx.async_changed(asio::deferred));
        },
        asio::detached);
    ioc.poll();
    EXPECT_EQ(alive.use_count(), 2);
  }
  EXPECT_EQ(alive.use_count(), 1) << "the coroutine outlived its context";
  watch_tx.send(1);
  EXPECT_TRUE(tx.try_send(1).has_value());
}

// The channels a selector waits on: a queue, a watch and a broadcast shared by all selectors, and
// a oneshot of its own that is never sent while the context lives.
struct SelectedChannels {
  std::pair<QueueSender<int>, QueueReceiver<int>> queue = make_queue<int>(4);
  std::pair<WatchSender<int>, WatchReceiver<int>> watch = make_watch<int>(0);
  std::pair<BroadcastSender<int>, BroadcastReceiver<int>> cast = make_broadcast<int>(4);
  std::vector<OneshotSender<int>> replies;

  // Every value sent and every sender dropped: anything still parked would be completed now.
  void finish() {
    queue.first.try_send(-1);
    watch.first.send(-1);
    cast.first.send(-1);
    replies.clear();
  }
};

// Selects on a strand of a two-thread context when it is stopped and destroyed: busy ones, kept
// looping by a producer, that are parked or have completions queued at that moment, and quiet ones
// that are surely parked (they started before any busy one came round, on the same strand). Every
// coroutine frame must go with the context, and what the channels do afterwards (sending, dropping
// the senders, being destroyed) must reach no handler of the dead context.
TEST(Waiters, SelectsInFlightEndWithTheirContext) {
  constexpr int rounds = 200;
  constexpr int selectors = 8;
  for (int round = 0; round < rounds; ++round) {
    auto alive = std::make_shared<int>(0);
    SelectedChannels busy;
    SelectedChannels quiet;
    {
      asio::io_context ioc;
      auto strand = asio::make_strand(ioc);
      test::Latch looping(selectors);
      auto start = [&](SelectedChannels& c, test::Latch* came_round) {
        auto [reply_tx, reply_rx] = make_oneshot<int>();
        c.replies.push_back(std::move(reply_tx));
        asio::co_spawn(
            strand,
            [alive, came_round, queue_rx = c.queue.second, watch_rx = c.watch.second,
             cast_rx = c.cast.first.subscribe(), reply_rx = std::move(reply_rx)]() mutable -> asio::awaitable<void> {
              for (;;) {
                co_await select(queue_rx.async_receive(asio::deferred), watch_rx.async_changed(asio::deferred),
                                cast_rx.async_receive(asio::deferred), reply_rx.async_receive(asio::deferred));
                if (came_round) std::exchange(came_round, nullptr)->count_down();
              }
            },
            asio::detached);
      };
      for (int i = 0; i < selectors; ++i) start(quiet, nullptr);
      for (int i = 0; i < selectors; ++i) start(busy, &looping);
      asio::co_spawn(
          ioc,
          [&busy]() -> asio::awaitable<void> {
            for (int n = 0;; ++n) {
              busy.watch.first.send(n);
              busy.cast.first.send(n);
              co_await busy.queue.first.send(n);
            }
          },
          asio::detached);
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t) threads.emplace_back([&] { ioc.run(); });
      looping.wait();
      ioc.stop();
      for (auto& t : threads) t.join();
    }
    ASSERT_EQ(alive.use_count(), 1) << "round " << round << ": a coroutine outlived its context";
    busy.finish();
    quiet.finish();
  }
}

}  // namespace
}  // namespace orvane::core::async
