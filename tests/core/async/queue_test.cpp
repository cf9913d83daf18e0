#include "core/async/queue.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include "support/io_run.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvane::core::async {
namespace {

using test::run_threads;

// Spawns `op` on `ioc`; the returned slot gets its result, or stays empty while it waits.
template <class R>
std::shared_ptr<std::optional<R>> start(asio::io_context& ioc, asio::awaitable<R> op,
                                        asio::cancellation_slot slot = {}) {
  auto out = std::make_shared<std::optional<R>>();
  asio::co_spawn(
      ioc,
      [out, op = std::move(op)]() mutable -> asio::awaitable<void> { *out = co_await std::move(op); },
      asio::bind_cancellation_slot(slot, [](std::exception_ptr) {}));
  return out;
}

SendError rejected_reason(const SendResult<std::string>& r) { return r.error().reason; }

TEST(Queue, TrySendRefusesWhenFullOrClosedAndHandsTheItemBack) {
  struct Case {
    const char* name;
    void (*prepare)(QueueSender<std::string>&, QueueReceiver<std::string>&);
    SendError reason;
  };
  const Case cases[] = {
      {"full", [](auto& tx, auto&) { ASSERT_TRUE(tx.try_send("x").has_value()); ASSERT_TRUE(tx.try_send("y").has_value()); },
       SendError::full},
      {"closed by sender", [](auto& tx, auto&) { tx.close(); }, SendError::closed},
      {"closed by receiver", [](auto&, auto& rx) { rx.close(); }, SendError::closed},
      {"receiver dropped", [](auto&, auto& rx) { auto gone = std::move(rx); }, SendError::closed},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = make_queue<std::string>(2);
    c.prepare(tx, rx);
    auto r = tx.try_send("payload");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(rejected_reason(r), c.reason) << c.name;
    EXPECT_EQ(r.error().item, "payload") << c.name;
  }
}

TEST(Queue, ItemsComeOutInOrderAndRoomReturnsAfterAReceive) {
  auto [tx, rx] = make_queue<int>(3);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(tx.try_send(i).has_value());
  EXPECT_FALSE(tx.try_send(4).has_value());
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_TRUE(tx.try_send(4).has_value());
  EXPECT_EQ(rx.size(), 3u);
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(rx.try_receive(), i);
  EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::empty));
}

TEST(Queue, DrainThenCloseForEveryWayOfClosing) {
  struct Case {
    const char* name;
    void (*close)(std::optional<QueueSender<int>>&, QueueReceiver<int>&);
  };
  const Case cases[] = {
      {"all senders dropped", [](auto& tx, auto&) { tx.reset(); }},
      {"sender closes", [](auto& tx, auto&) { tx->close(); }},
      {"receiver closes", [](auto&, auto& rx) { rx.close(); }},
  };
  for (const auto& c : cases) {
    asio::io_context ioc;
    auto [first, rx] = make_queue<int>(8);
    std::optional<QueueSender<int>> tx(std::move(first));
    auto copy = std::make_optional(*tx);  // a second sender, dropped before closing
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(copy->try_send(i).has_value());
    copy.reset();
    c.close(tx, rx);
    if (tx) {
      EXPECT_EQ(tx->try_send(99).error().reason, SendError::closed) << c.name;
    }

    std::vector<int> got;
    asio::co_spawn(
        ioc,
        [&, rx = rx]() mutable -> asio::awaitable<void> {
          while (auto item = co_await rx.receive()) got.push_back(*item);
        },
        asio::detached);
    ioc.run();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4})) << c.name;
    EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::closed)) << c.name;
  }
}

TEST(Queue, ParkedReceiverGetsTheNextItemAndSeesTheEnd) {
  asio::io_context ioc;
  auto [first, rx] = make_queue<std::string>(1);
  std::optional<QueueSender<std::string>> tx(std::move(first));
  auto a = start(ioc, rx.receive());
  auto b = start(ioc, rx.receive());
  ioc.poll();
  EXPECT_FALSE(a->has_value());
  ASSERT_TRUE(tx->try_send("one").has_value());
  EXPECT_EQ(rx.size(), 0u) << "handed straight to the waiting receiver";
  tx.reset();  // sender dropped while a receiver waits
  ioc.run();
  ASSERT_TRUE(a->has_value() && b->has_value());
  EXPECT_EQ(**a, std::optional<std::string>("one"));
  EXPECT_EQ(**b, std::nullopt);
}

TEST(Queue, ParkedSendersEnterInOrderAsRoomAppears) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<int>(1);
  ASSERT_TRUE(tx.try_send(0).has_value());
  auto s1 = start(ioc, tx.send(1));
  ioc.poll();
  auto s2 = start(ioc, tx.send(2));
  ioc.poll();
  EXPECT_FALSE(s1->has_value());
  EXPECT_EQ(tx.try_send(9).error().reason, SendError::full) << "a try_send does not jump the parked senders";

  std::vector<int> got;
  for (int i = 0; i < 3; ++i) {
    auto item = rx.try_receive();
    ASSERT_TRUE(item.has_value());
    got.push_back(*item);
  }
  ioc.run();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(s1->has_value() && (*s1)->has_value());
  EXPECT_TRUE(s2->has_value() && (*s2)->has_value());
}

TEST(Queue, CloseWhileFullFailsParkedSendersWithTheirItemsAndKeepsTheQueued) {
  for (bool drop_receiver : {false, true}) {
    asio::io_context ioc;
    auto [tx, first_rx] = make_queue<std::string>(2);
    std::optional<QueueReceiver<std::string>> rx(std::move(first_rx));
    ASSERT_TRUE(tx.try_send("q1").has_value());
    ASSERT_TRUE(tx.try_send("q2").has_value());
    auto parked = start(ioc, tx.send("waiting"));
    ioc.poll();
    ASSERT_FALSE(parked->has_value());
    if (drop_receiver)
      rx.reset();
    else
      tx.close();
    ioc.run();
    ASSERT_TRUE(parked->has_value());
    const SendResult<std::string>& r = **parked;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().reason, SendError::closed);
    EXPECT_EQ(r.error().item, "waiting");
    if (!drop_receiver) {
      EXPECT_EQ(rx->try_receive(), "q1");
      EXPECT_EQ(rx->try_receive(), "q2");
      EXPECT_EQ(rx->try_receive(), std::unexpected(ReceiveError::closed));
    }
  }
}

TEST(Queue, CancelledWaitsConsumeNothingAndLoseNothing) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<std::string>(1);

  asio::cancellation_signal cancel_receive;
  bool receive_aborted = false;
  asio::co_spawn(
      ioc,
      [&, rx = rx]() mutable -> asio::awaitable<void> {
        try {
          co_await rx.receive();
        } catch (const boost::system::system_error& e) {
          receive_aborted = e.code() == asio::error::operation_aborted;
        }
      },
      asio::bind_cancellation_slot(cancel_receive.slot(), asio::detached));
  ioc.poll();
  cancel_receive.emit(asio::cancellation_type::terminal);
  ioc.run();
  EXPECT_TRUE(receive_aborted);
  ASSERT_TRUE(tx.try_send("kept").has_value());
  EXPECT_EQ(rx.size(), 1u) << "the item went to the queue, not to the cancelled receive";

  // A parked send cancelled through its slot hands its item back.
  std::optional<SendResult<std::string>> send_result;
  boost::system::error_code send_ec;
  asio::cancellation_signal cancel_send;
  tx.async_send("second", asio::bind_cancellation_slot(
                              cancel_send.slot(),
                              asio::bind_executor(ioc, [&](boost::system::error_code ec, SendResult<std::string> r) {
                                send_ec = ec;
                                send_result = std::move(r);
                              })));
  cancel_send.emit(asio::cancellation_type::terminal);
  cancel_send.emit(asio::cancellation_type::terminal);  // twice: still one completion
  ioc.restart();
  ioc.run();
  ASSERT_TRUE(send_result.has_value());
  EXPECT_EQ(send_ec, asio::error::operation_aborted);
  ASSERT_FALSE(send_result->has_value());
  EXPECT_EQ(send_result->error().reason, SendError::cancelled);
  EXPECT_EQ(send_result->error().item, "second");
  EXPECT_EQ(rx.try_receive(), "kept");
  EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::empty));
}

TEST(Queue, AWaitForRoomTakesNothingAndEndsWithRoomCloseOrCancel) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<std::string>(1);
  std::vector<std::pair<boost::system::error_code, bool>> outcomes;
  auto wait = [&](asio::cancellation_slot slot = {}) {
    tx.async_wait_room(asio::bind_cancellation_slot(
        slot, asio::bind_executor(ioc, [&](boost::system::error_code ec, bool open) { outcomes.emplace_back(ec, open); })));
  };
  wait();  // room now
  ioc.run();
  ASSERT_TRUE(tx.try_send("full").has_value());
  wait();  // parked until a receive makes room
  ioc.restart();
  ioc.poll();
  EXPECT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(rx.try_receive(), "full");
  ioc.restart();
  ioc.run();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1], std::make_pair(boost::system::error_code{}, true));
  EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::empty)) << "the wait reserved or sent nothing";

  // Room taken by a parked sender is no room for a waiter; a close and a cancel end the wait.
  ASSERT_TRUE(tx.try_send("a").has_value());
  std::optional<SendResult<std::string>> parked;
  tx.async_send("b", asio::bind_executor(ioc, [&](boost::system::error_code, SendResult<std::string> r) { parked = std::move(r); }));
  wait();
  EXPECT_EQ(rx.try_receive(), "a");
  ioc.restart();
  ioc.poll();
  EXPECT_EQ(outcomes.size(), 2u) << "b took the room";
  asio::cancellation_signal cancel;
  wait(cancel.slot());
  cancel.emit(asio::cancellation_type::terminal);
  ioc.restart();
  ioc.poll();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[2].first, asio::error::operation_aborted);
  tx.close();
  ioc.restart();
  ioc.run();
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[3], std::make_pair(boost::system::error_code{}, false));
  EXPECT_TRUE(parked && parked->has_value());
}

TEST(Queue, ManyProducersOnTwoThreadsKeepEachProducersOrder) {
  constexpr int producers = 4;
  constexpr int items_each = 3000;
  asio::io_context ioc;
  auto [tx, rx] = make_queue<std::pair<int, int>>(8);
  for (int p = 0; p < producers; ++p) {
    asio::co_spawn(
        asio::make_strand(ioc),
        [p, tx = tx]() mutable -> asio::awaitable<void> {
          for (int i = 0; i < items_each; ++i) {
            if (!(co_await tx.send({p, i})).has_value()) co_return;
          }
        },
        asio::detached);
  }
  { auto drop = std::move(tx); }
  std::map<int, int> next;
  bool in_order = true;
  int total = 0;
  asio::co_spawn(
      asio::make_strand(ioc),
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        while (auto item = co_await rx.receive()) {
          if (next[item->first]++ != item->second) in_order = false;
          ++total;
        }
      },
      asio::detached);
  run_threads(ioc, 2);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(total, producers * items_each);
}

TEST(Queue, CloseUnderContentionAccountsForEveryItem) {
  constexpr int producers = 4;
  constexpr int items_each = 2000;
  asio::io_context ioc;
  auto [tx, rx] = make_queue<int>(4);
  std::atomic<int> accepted{0};
  std::atomic<int> handed_back{0};
  std::atomic<int> received{0};
  for (int p = 0; p < producers; ++p) {
    asio::co_spawn(
        asio::make_strand(ioc),
        [&, tx = tx]() mutable -> asio::awaitable<void> {
          for (int i = 0; i < items_each; ++i) {
            auto r = co_await tx.send(i);
            if (r.has_value()) {
              ++accepted;
            } else {
              EXPECT_EQ(r.error().reason, SendError::closed);
              ++handed_back;
            }
          }
        },
        asio::detached);
  }
  // Two consumers; the first closes the queue part way through.
  for (int c = 0; c < 2; ++c) {
    asio::co_spawn(
        asio::make_strand(ioc),
        [&, rx = rx]() mutable -> asio::awaitable<void> {
          while (auto item = co_await rx.receive()) {
            if (++received == 1500) rx.close();
          }
        },
        asio::detached);
  }
  { auto drop_tx = std::move(tx); auto drop_rx = std::move(rx); }
  run_threads(ioc, 2);
  EXPECT_EQ(accepted + handed_back, producers * items_each);
  EXPECT_EQ(received.load(), accepted.load()) << "every accepted item was received, even after the close";
  EXPECT_GT(handed_back.load(), 0);
}

}  // namespace
}  // namespace orvane::core::async
