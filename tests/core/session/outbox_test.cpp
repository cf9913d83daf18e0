// The Outbox's hand-over, replacement and drop rules, and its wait for room.

#include "core/session/outbox.hpp"

#include <gtest/gtest.h>

#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/select.hpp"

namespace orvane::core {
namespace {

namespace asio = boost::asio;
using Payload = Outbox::Payload;

Payload p(std::uint8_t byte) { return Payload{byte}; }

// A tunnel input queue of `capacity` already holding `queued` payloads.
std::pair<Outbox::Sender, async::QueueReceiver<Payload>> tunnel_input(std::size_t capacity, std::size_t queued = 0) {
  auto [tx, rx] = async::make_queue<Payload>(capacity);
  for (std::size_t i = 0; i < queued; ++i) EXPECT_TRUE(tx.try_send(p(0xEE)).has_value());
  return {std::move(tx), std::move(rx)};
}

std::vector<Payload> drain(async::QueueReceiver<Payload>& rx) {
  std::vector<Payload> out;
  while (auto item = rx.try_receive()) out.push_back(std::move(*item));
  return out;
}

TEST(Outbox, WithoutATunnelPayloadsAreDropped) {
  Outbox outbox;
  outbox.push(p(1));
  EXPECT_FALSE(outbox.pending());
  EXPECT_FALSE(outbox.attached());
}

TEST(Outbox, HandsOverAtOnceWhileTheTunnelHasRoom) {
  Outbox outbox;
  auto [tx, rx] = tunnel_input(8);
  outbox.attach(std::move(tx));
  outbox.push(p(1));
  outbox.push(p(2));
  EXPECT_FALSE(outbox.pending());
  EXPECT_EQ(drain(rx), (std::vector<Payload>{p(1), p(2)}));
}

TEST(Outbox, AFullTunnelKeepsOnlyTheNewestPayloadPending) {
  Outbox outbox;
  auto [tx, rx] = tunnel_input(1, 1);
  outbox.attach(std::move(tx));
  outbox.push(p(1));
  outbox.push(p(2));
  EXPECT_TRUE(outbox.pending());
  // Room again: the pending payload is the newer one.
  drain(rx);
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto [ec, result] = co_await outbox.deliver(asio::as_tuple(asio::use_awaitable));
        EXPECT_FALSE(ec);
        outbox.delivered(std::move(result));
      },
      [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  EXPECT_FALSE(outbox.pending());
  EXPECT_EQ(drain(rx), std::vector<Payload>{p(2)});
}

TEST(Outbox, AttachingAndDetachingDropAPendingPayload) {
  Outbox outbox;
  auto [full_tx, full_rx] = tunnel_input(1, 1);
  outbox.attach(std::move(full_tx));
  outbox.push(p(1));
  ASSERT_TRUE(outbox.pending());

  auto [next_tx, next_rx] = tunnel_input(8);
  outbox.attach(std::move(next_tx));
  EXPECT_FALSE(outbox.pending()) << "not sent to the new tunnel";
  EXPECT_EQ(drain(full_rx), std::vector<Payload>{p(0xEE)}) << "the pending payload went nowhere";
  EXPECT_EQ(full_rx.try_receive().error(), async::ReceiveError::closed) << "the old tunnel sees its input end";

  outbox.push(p(2));
  outbox.detach();
  EXPECT_FALSE(outbox.attached());
  EXPECT_EQ(drain(next_rx), std::vector<Payload>{p(2)});
  EXPECT_EQ(next_rx.try_receive().error(), async::ReceiveError::closed);
}

TEST(Outbox, AClosedTunnelQueueDropsThePayload) {
  Outbox outbox;
  auto [tx, rx] = tunnel_input(8);
  outbox.attach(std::move(tx));
  rx.close();
  outbox.push(p(1));
  EXPECT_FALSE(outbox.pending());
}

TEST(Outbox, AWaitForRoomCutShortGivesThePayloadBack) {
  Outbox outbox;
  auto [tx, rx] = tunnel_input(1, 1);
  outbox.attach(std::move(tx));
  outbox.push(p(7));
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer soon(io, std::chrono::milliseconds(1));
        auto ready = co_await async::select(
            async::only_if_with(outbox.pending(), [&] { return outbox.deliver(asio::deferred); }),
            soon.async_wait(asio::deferred));
        EXPECT_FALSE(ready.completed<0>());
        outbox.delivered(std::move(std::get<1>(ready.get<0>())));
      },
      [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  EXPECT_TRUE(outbox.pending()) << "the payload is still owed to the tunnel";
  EXPECT_EQ(drain(rx), std::vector<Payload>{p(0xEE)});
}

}  // namespace
}  // namespace orvane::core
