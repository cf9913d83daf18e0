#include "core/async/watch.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include "support/io_run.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::core::async {
namespace {

using test::run_threads;

// The outcome of one `changed()` awaited in its own coroutine.
struct ChangedResult {
  std::optional<bool> value;
  bool aborted = false;
};

asio::awaitable<void> await_changed(WatchReceiver<int>& rx, ChangedResult& out) {
  try {
    out.value = co_await rx.changed();
  } catch (const boost::system::system_error& e) {
    out.aborted = e.code() == asio::error::operation_aborted;
  }
}

TEST(Watch, ValuesVersionsAndSeenMarks) {
  auto [tx, rx] = make_watch<std::string>("a");
  EXPECT_EQ(rx.current(), "a");
  EXPECT_EQ(rx.version(), 0u);
  EXPECT_FALSE(rx.has_changed());

  tx.send("b");
  EXPECT_EQ(tx.current(), "b");
  EXPECT_EQ(rx.version(), 1u);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.current(), "b");
  EXPECT_TRUE(rx.has_changed()) << "current() must not mark seen";
  EXPECT_EQ(rx.borrow_and_update(), "b");
  EXPECT_FALSE(rx.has_changed());

  tx.send("b");  // an equal value is still a new version
  EXPECT_TRUE(rx.has_changed());
  rx.mark_seen();
  EXPECT_FALSE(rx.has_changed());

  // A copy keeps the original's seen version; a subscription starts at the current one.
  tx.send("c");
  auto copy = rx;
  auto fresh = tx.subscribe();
  EXPECT_TRUE(copy.has_changed());
  EXPECT_FALSE(fresh.has_changed());
  EXPECT_EQ(fresh.current(), "c");
}

TEST(Watch, SendIfModifiedAdvancesOnlyWhenTold) {
  struct Case {
    int add;
    bool report;
    int value_after;
    std::uint64_t version_after;
  };
  const Case cases[] = {
      {0, false, 10, 0},  // untouched, not reported
      {5, true, 15, 1},   // changed and reported
      {5, false, 15, 0},  // changed silently: value replaced, nobody woken, version kept
  };
  for (const auto& c : cases) {
    asio::io_context ioc;
    auto [tx, rx] = make_watch<int>(10);
    ChangedResult waited;
    asio::co_spawn(ioc, await_changed(rx, waited), asio::detached);
    ioc.poll();
    bool reported = tx.send_if_modified([&](int& v) {
      v += c.add;
      return c.report;
    });
    ioc.poll();
    EXPECT_EQ(reported, c.report) << c.add;
    EXPECT_EQ(tx.current(), c.value_after) << c.add;
    EXPECT_EQ(rx.version(), c.version_after) << c.add;
    EXPECT_EQ(waited.value.has_value(), c.report) << c.add;
    if (!c.report) {
      tx.send(0);  // release the waiter
      ioc.run();
      EXPECT_EQ(waited.value, true);
    }
  }
}

TEST(Watch, ChangedCompletesAtOnceForUnseenVersionAndMarksIt) {
  asio::io_context ioc;
  auto [tx, rx] = make_watch<int>(1);
  tx.send(2);
  tx.send(3);  // two sends, one wake-up: the watch keeps only the latest
  ChangedResult first;
  asio::co_spawn(ioc, await_changed(rx, first), asio::detached);
  ioc.run();
  EXPECT_EQ(first.value, true);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.current(), 3);
}

TEST(Watch, OneSendWakesEveryParkedReceiver) {
  asio::io_context ioc;
  auto [tx, rx] = make_watch<int>(0);
  std::vector<WatchReceiver<int>> receivers(3, rx);
  std::vector<ChangedResult> results(receivers.size());
  for (std::size_t i = 0; i < receivers.size(); ++i)
    asio::co_spawn(ioc, await_changed(receivers[i], results[i]), asio::detached);
  ioc.poll();
  for (const auto& r : results) EXPECT_FALSE(r.value.has_value());
  tx.send(7);
  ioc.run();
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    EXPECT_EQ(results[i].value, true);
    EXPECT_FALSE(receivers[i].has_changed());
  }
  EXPECT_TRUE(rx.has_changed()) << "the receiver that did not wait keeps its own seen version";
}

TEST(Watch, LastSenderGoneEndsWaitingButUnseenValueComesFirst) {
  asio::io_context ioc;
  auto [tx, rx] = make_watch<int>(0);
  std::optional<WatchSender<int>> first(std::move(tx));
  std::optional<WatchSender<int>> second(*first);

  ChangedResult parked;
  asio::co_spawn(ioc, await_changed(rx, parked), asio::detached);
  ioc.poll();
  first.reset();
  ioc.poll();
  EXPECT_FALSE(parked.value.has_value()) << "a sender is still alive";
  EXPECT_FALSE(rx.closed());

  second->send(4);
  second.reset();
  EXPECT_TRUE(rx.closed());
  ioc.restart();
  ioc.run();
  EXPECT_EQ(parked.value, true);

  // Sender gone, nothing unseen: false, at once and again.
  for (int round = 0; round < 2; ++round) {
    ChangedResult after;
    asio::co_spawn(ioc, await_changed(rx, after), asio::detached);
    ioc.restart();
    ioc.run();
    EXPECT_EQ(after.value, false);
  }
  EXPECT_EQ(rx.current(), 4) << "the last value stays readable";
}

TEST(Watch, SenderDroppedWhileReceiverWaits) {
  asio::io_context ioc;
  auto [tx, rx] = make_watch<int>(0);
  ChangedResult parked;
  asio::co_spawn(ioc, await_changed(rx, parked), asio::detached);
  ioc.poll();
  { auto gone = std::move(tx); }
  ioc.restart();
  ioc.run();
  EXPECT_EQ(parked.value, false);
}

TEST(Watch, ReceiverCountFollowsCopiesMovesAndDrops) {
  auto [tx, rx] = make_watch<int>(0);
  EXPECT_EQ(tx.receiver_count(), 1u);
  {
    auto a = rx;
    auto b = tx.subscribe();
    EXPECT_EQ(tx.receiver_count(), 3u);
    auto moved = std::move(a);  // a move does not add a receiver
    EXPECT_EQ(tx.receiver_count(), 3u);
    b = moved;  // b's old subscription is released, moved's copied
    EXPECT_EQ(tx.receiver_count(), 3u);
  }
  EXPECT_EQ(tx.receiver_count(), 1u);
  { auto drop = std::move(rx); }
  EXPECT_EQ(tx.receiver_count(), 0u);
  tx.send(1);  // sending without receivers still replaces the value
  EXPECT_EQ(tx.current(), 1);
}

TEST(Watch, CancelledWaitEndsAbortedAndLeavesChangesForLater) {
  asio::io_context ioc;
  auto [tx, rx] = make_watch<int>(0);
  asio::cancellation_signal cancel;
  ChangedResult parked;
  asio::co_spawn(ioc, await_changed(rx, parked), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  ioc.poll();
  cancel.emit(asio::cancellation_type::terminal);
  ioc.run();
  EXPECT_TRUE(parked.aborted);
  EXPECT_FALSE(parked.value.has_value());

  cancel.emit(asio::cancellation_type::terminal);  // late cancellation of a finished wait: no-op
  tx.send(1);
  EXPECT_TRUE(rx.has_changed());
  ChangedResult next;
  asio::co_spawn(ioc, await_changed(rx, next), asio::detached);
  ioc.restart();
  ioc.run();
  EXPECT_EQ(next.value, true);
}

TEST(Watch, LosingARaceKeepsTheChangeUnseen) {
  asio::io_context ioc;
  auto [tx, rx] = make_watch<int>(0);
  std::size_t winner = 99;
  asio::steady_timer timer(ioc, std::chrono::steady_clock::duration::zero());
  asio::experimental::make_parallel_group(rx.async_changed(asio::bind_executor(ioc, asio::deferred)),
                                          timer.async_wait(asio::deferred))
      .async_wait(asio::experimental::wait_for_one(),
                  asio::bind_executor(ioc, [&](std::array<std::size_t, 2> order, boost::system::error_code changed_ec,
                                               bool, boost::system::error_code) {
                    winner = order[0];
                    EXPECT_EQ(changed_ec, asio::error::operation_aborted);
                  }));
  ioc.run();
  EXPECT_EQ(winner, 1u) << "timer first";
  tx.send(5);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow_and_update(), 5);
}

TEST(Watch, ManyProducersOnTwoThreadsOneConsumerSeesEveryEnd) {
  constexpr int producers = 4;
  constexpr int sends_each = 2000;
  asio::io_context ioc;
  auto [tx, rx] = make_watch<int>(0);
  for (int p = 0; p < producers; ++p) {
    asio::co_spawn(
        asio::make_strand(ioc),
        [sender = tx]() mutable -> asio::awaitable<void> {
          for (int i = 0; i < sends_each; ++i) {
            sender.send_if_modified([](int& v) {
              ++v;
              return true;
            });
            if (i % 64 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
        },
        asio::detached);
  }
  { auto drop = std::move(tx); }

  std::atomic<int> last{-1};
  std::atomic<bool> monotonic{true};
  std::atomic<bool> ended{false};
  asio::co_spawn(
      asio::make_strand(ioc),
      [&, rx = rx]() mutable -> asio::awaitable<void> {
        int previous = 0;
        while (co_await rx.changed()) {
          int v = rx.current();
          if (v < previous) monotonic = false;
          previous = v;
        }
        last = rx.current();
        ended = true;
      },
      asio::detached);
  { auto drop = std::move(rx); }
  run_threads(ioc, 2);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(last, producers * sends_each);
}

}  // namespace
}  // namespace orvane::core::async
