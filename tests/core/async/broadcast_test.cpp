#include "core/async/broadcast.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include "support/io_run.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvane::core::async {
namespace {

using test::run_threads;

// What a receiver saw: values as numbers, a lag as "lag N", the end as "closed".
std::string describe(const Received<int>& r) {
  if (auto* v = std::get_if<int>(&r)) return std::to_string(*v);
  if (auto* l = std::get_if<Lagged>(&r)) return "lag " + std::to_string(l->missed);
  return "closed";
}

// Receives until nothing more is ready without waiting, on a single-threaded context.
std::vector<std::string> drain_ready(asio::io_context& ioc, BroadcastReceiver<int>& rx) {
  std::vector<std::string> seen;
  bool waiting = false;
  asio::cancellation_signal stop;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          waiting = true;
          auto r = co_await rx.receive();
          waiting = false;
          seen.push_back(describe(r));
          if (std::holds_alternative<Closed>(r)) co_return;
        }
      },
      asio::bind_cancellation_slot(stop.slot(), [](std::exception_ptr) {}));
  ioc.restart();
  ioc.poll();
  if (waiting) {
    stop.emit(asio::cancellation_type::terminal);
    ioc.restart();
    ioc.run();
  }
  return seen;
}

using Seen = std::vector<std::string>;

TEST(Broadcast, EveryReceiverGetsWhatWasSentAfterItSubscribed) {
  asio::io_context ioc;
  auto [tx, rx] = make_broadcast<int>(64);
  EXPECT_EQ(tx.send(1), 1u);
  auto late = tx.subscribe();
  EXPECT_EQ(tx.send(2), 2u);
  auto copy = rx;  // continues where rx is: before 1
  EXPECT_EQ(tx.receiver_count(), 3u);

  EXPECT_EQ(drain_ready(ioc, rx), (Seen{"1", "2"}));
  EXPECT_EQ(drain_ready(ioc, late), (Seen{"2"}));
  EXPECT_EQ(drain_ready(ioc, copy), (Seen{"1", "2"}));
}

TEST(Broadcast, SendWithoutReceiversIsDropped) {
  asio::io_context ioc;
  auto [tx, rx] = make_broadcast<int>(64);
  { auto gone = std::move(rx); }  // the first receiver is dropped at once, readers subscribe later
  EXPECT_EQ(tx.send(1), 0u);
  auto reader = tx.subscribe();
  EXPECT_EQ(tx.send(2), 1u);
  EXPECT_EQ(drain_ready(ioc, reader), (Seen{"2"}));
}

TEST(Broadcast, SlowReceiverIsToldOnceHowManyItLostThenContinuesFromTheOldest) {
  struct Case {
    std::size_t capacity;
    int sent;
    Seen expected;
  };
  const Case cases[] = {
      {4, 4, {"0", "1", "2", "3"}},          // exactly full: nothing lost
      {4, 5, {"lag 1", "1", "2", "3", "4"}},  // one over
      {4, 10, {"lag 6", "6", "7", "8", "9"}},
      {1, 3, {"lag 2", "2"}},
  };
  for (const auto& c : cases) {
    asio::io_context ioc;
    auto [tx, rx] = make_broadcast<int>(c.capacity);
    for (int i = 0; i < c.sent; ++i) tx.send(i);
    EXPECT_EQ(drain_ready(ioc, rx), c.expected) << c.capacity << "/" << c.sent;
    tx.send(100);
    EXPECT_EQ(drain_ready(ioc, rx), (Seen{"100"})) << "caught up again";
  }
}

TEST(Broadcast, ClosedAfterTheLastSenderOnceDrained) {
  asio::io_context ioc;
  auto [first, rx] = make_broadcast<int>(8);
  std::optional<BroadcastSender<int>> tx(std::move(first));
  auto second = std::make_optional(*tx);
  auto parked = tx->subscribe();
  tx->send(1);
  tx.reset();
  EXPECT_EQ(drain_ready(ioc, rx), (Seen{"1"})) << "one sender is still alive";

  // A receiver waiting when the last sender goes learns of it.
  std::vector<std::string> waited;
  auto reader = parked;
  EXPECT_EQ(drain_ready(ioc, reader), (Seen{"1"}));
  asio::co_spawn(
      ioc, [&]() -> asio::awaitable<void> { waited.push_back(describe(co_await reader.receive())); }, asio::detached);
  ioc.restart();
  ioc.poll();
  EXPECT_TRUE(waited.empty());
  second->send(2);
  second.reset();
  ioc.restart();
  ioc.run();
  EXPECT_EQ(waited, (Seen{"2"}));
  EXPECT_EQ(drain_ready(ioc, reader), (Seen{"closed"}));
  EXPECT_EQ(drain_ready(ioc, parked), (Seen{"1", "2", "closed"}));
  EXPECT_EQ(drain_ready(ioc, rx), (Seen{"2", "closed"}));
}

TEST(Broadcast, CancelledReceiveTakesNothing) {
  asio::io_context ioc;
  auto [tx, rx] = make_broadcast<int>(8);
  asio::cancellation_signal cancel;
  bool aborted = false;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        try {
          co_await rx.receive();
        } catch (const boost::system::system_error& e) {
          aborted = e.code() == asio::error::operation_aborted;
        }
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  ioc.poll();
  cancel.emit(asio::cancellation_type::terminal);
  ioc.run();
  EXPECT_TRUE(aborted);
  tx.send(5);
  EXPECT_EQ(drain_ready(ioc, rx), (Seen{"5"}));
}

TEST(Broadcast, ProducersOnTwoThreadsEveryValueIsReceivedOrCountedAsLost) {
  constexpr int producers = 3;
  constexpr int sends_each = 3000;
  asio::io_context ioc;
  auto [tx, first_rx] = make_broadcast<int>(64);
  std::vector<BroadcastReceiver<int>> receivers{first_rx, tx.subscribe()};
  { auto drop = std::move(first_rx); }
  struct Tally {
    std::atomic<std::uint64_t> values{0};
    std::atomic<std::uint64_t> lost{0};
    std::atomic<bool> closed{false};
  };
  std::vector<Tally> tallies(receivers.size());
  for (std::size_t r = 0; r < receivers.size(); ++r) {
    asio::co_spawn(
        asio::make_strand(ioc),
        [&, r]() -> asio::awaitable<void> {
          for (;;) {
            auto got = co_await receivers[r].receive();
            if (std::holds_alternative<int>(got)) ++tallies[r].values;
            else if (auto* l = std::get_if<Lagged>(&got)) tallies[r].lost += l->missed;
            else break;
          }
          tallies[r].closed = true;
        },
        asio::detached);
  }
  for (int p = 0; p < producers; ++p) {
    asio::co_spawn(
        asio::make_strand(ioc),
        [sender = tx]() mutable -> asio::awaitable<void> {
          for (int i = 0; i < sends_each; ++i) {
            EXPECT_EQ(sender.send(i), 2u);
            if (i % 16 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
        },
        asio::detached);
  }
  { auto drop = std::move(tx); }
  run_threads(ioc, 2);
  for (auto& t : tallies) {
    EXPECT_TRUE(t.closed);
    EXPECT_EQ(t.values + t.lost, std::uint64_t{producers * sends_each});
  }
}

}  // namespace
}  // namespace orvane::core::async
