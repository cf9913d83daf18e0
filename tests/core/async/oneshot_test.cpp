#include "core/async/oneshot.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace orvane::core::async {
namespace {

// One receive in its own coroutine; `done` tells whether it has completed.
struct Receive {
  bool done = false;
  bool aborted = false;
  std::optional<std::string> value;
};

void start_receive(asio::io_context& ioc, OneshotReceiver<std::string>& rx, Receive& out,
                   asio::cancellation_slot slot = {}) {
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        try {
          out.value = co_await rx.receive();
        } catch (const boost::system::system_error& e) {
          out.aborted = e.code() == asio::error::operation_aborted;
        }
        out.done = true;
      },
      asio::bind_cancellation_slot(slot, asio::detached));
}

TEST(Oneshot, ValueArrivesWhetherSentBeforeOrWhileWaiting) {
  for (bool send_first : {true, false}) {
    asio::io_context ioc;
    auto [tx, rx] = make_oneshot<std::string>();
    if (send_first) {
      EXPECT_TRUE(tx.send("yes"));
    }
    Receive r;
    start_receive(ioc, rx, r);
    ioc.poll();
    if (!send_first) {
      EXPECT_FALSE(r.done);
      EXPECT_TRUE(tx.send("yes"));
    }
    ioc.restart();
    ioc.run();
    EXPECT_EQ(r.value, "yes") << send_first;
    EXPECT_FALSE(tx.send("again")) << "only one value";

    Receive second;
    start_receive(ioc, rx, second);
    ioc.restart();
    ioc.run();
    EXPECT_TRUE(second.done);
    EXPECT_EQ(second.value, std::nullopt) << "the value is taken once";
  }
}

TEST(Oneshot, SenderDroppedWithoutSendingGivesNone) {
  for (bool while_waiting : {false, true}) {
    asio::io_context ioc;
    auto [tx, rx] = make_oneshot<std::string>();
    std::optional<OneshotSender<std::string>> sender(std::move(tx));
    Receive r;
    if (!while_waiting) sender.reset();
    start_receive(ioc, rx, r);
    ioc.poll();
    if (while_waiting) {
      EXPECT_FALSE(r.done);
      sender.reset();
    }
    ioc.restart();
    ioc.run();
    EXPECT_TRUE(r.done) << while_waiting;
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.value, std::nullopt) << while_waiting;
  }
}

TEST(Oneshot, ReceiverGoneRefusesTheReply) {
  auto [tx, rx] = make_oneshot<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send("late"));
}

TEST(Oneshot, CancelledReceiveLeavesTheValueForTheNextOne) {
  asio::io_context ioc;
  auto [tx, rx] = make_oneshot<std::string>();
  asio::cancellation_signal cancel;
  Receive first;
  start_receive(ioc, rx, first, cancel.slot());
  ioc.poll();
  cancel.emit(asio::cancellation_type::terminal);
  ioc.run();
  EXPECT_TRUE(first.aborted);
  EXPECT_TRUE(tx.send("decided"));
  Receive second;
  start_receive(ioc, rx, second);
  ioc.restart();
  ioc.run();
  EXPECT_EQ(second.value, "decided");
}

TEST(Oneshot, SendFromAnotherThreadWakesTheReceiver) {
  for (int round = 0; round < 200; ++round) {
    asio::io_context ioc;
    auto [tx, rx] = make_oneshot<std::string>();
    Receive r;
    start_receive(ioc, rx, r);
    std::thread sender([tx = std::move(tx)]() mutable { tx.send("from afar"); });
    ioc.run();  // the parked receive keeps the context running until the value arrives
    sender.join();
    ASSERT_EQ(r.value, "from afar") << round;
  }
}

}  // namespace
}  // namespace orvane::core::async
