// The tunnel task on its own, between a local stand-in server and queues the test holds in place
// of the session's: the drain limit, the lock between tunnels, the open mark.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>

#include "core/async/task.hpp"
#include "core/tunnel/rdp_tunnel.hpp"
#include "proto/frames.hpp"
#include "support/io_run.hpp"
#include "support/local_tcp_server.hpp"

namespace orvane::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using core::WireMessage;

struct RunningTunnel {
  core::async::QueueReceiver<WireMessage> frames;
  std::optional<core::InboundSender> inbound;
  core::CancelSender cancel;
  std::shared_ptr<core::TunnelRecord> record;
  std::shared_ptr<core::OpenMark> mark;
  std::optional<core::async::Task<void>> task;
  std::string queued;  // payload bytes put into the inbound queue
};

class TunnelTaskTest : public ::testing::Test {
 protected:
  // Payloads queued before the task starts (the inbound capacity is the test's to choose), then
  // the task on its own strand.
  RunningTunnel start(LocalTcpServer& server, core::TunnelLock lock, std::size_t payloads,
                      std::size_t frames_capacity = core::binary_queue_capacity) {
    tcp::socket socket(io_.executor());
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
    auto [frames_tx, frames_rx] = core::async::make_queue<WireMessage>(frames_capacity);
    auto [inbound_tx, inbound_rx] = core::async::make_queue<core::TunnelPayload>(payloads + 1);
    auto [cancel_tx, cancel_rx] = core::async::make_oneshot<std::uint8_t>();
    RunningTunnel run{std::move(frames_rx), std::move(inbound_tx), std::move(cancel_tx),
                      std::make_shared<core::TunnelRecord>(nullptr, std::nullopt, false, std::nullopt),
                      std::make_shared<core::OpenMark>(core::open_mark::pending), std::nullopt, {}};
    for (std::size_t i = 0; i < payloads; ++i) {
      core::TunnelPayload payload(proto::max_tunnel_payload);
      for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<std::uint8_t>((run.queued.size() + k) % 251);
      run.queued.append(payload.begin(), payload.end());
      EXPECT_TRUE(run.inbound->try_send(std::move(payload)));
    }
    frames_tx_ = frames_tx;
    run.task = core::async::spawn(io_.executor(),
                                  core::rdp_tunnel_task(std::move(socket), 7, std::move(frames_tx), std::move(inbound_rx),
                                                        std::move(lock), std::move(cancel_rx), run.record, run.mark));
    return run;
  }

  // The next message of a frame queue (bounded).
  std::optional<WireMessage> next(core::async::QueueReceiver<WireMessage>& frames, std::chrono::seconds timeout = 10s) {
    auto got = asio::co_spawn(io_.executor(), frames.receive(), asio::use_future);
    if (got.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return got.get();
  }

  bool ended_within(const core::async::Task<void>& task, std::chrono::seconds timeout = 10s) {
    return asio::co_spawn(io_.executor(), task.join_for(timeout), asio::use_future).get();
  }

  RunningIo io_{2};
  std::optional<core::BinarySender> frames_tx_;
};

const std::string open_7 = R"({"type":"rdp_state","id":7,"state":"open"})";

std::string text_of(const WireMessage& m) { return std::string(m.bytes.begin(), m.bytes.end()); }

LocalTcpServer::Options stalled() {
  LocalTcpServer::Options o;
  o.chunk = 1;
  o.pause = 1h;
  return o;
}

TEST_F(TunnelTaskTest, AfterRdpCloseTheDrainStopsAtItsLimitAndCountsWhatThePortTook) {
  auto server = LocalTcpServer::start(LocalTcpServer::Mode::slow_reader, stalled());
  // Far more than any socket buffers take, so the drain is still writing at its limit.
  auto run = start(*server, core::TunnelLock{}, 512);
  auto open = next(run.frames);
  ASSERT_TRUE(open);
  EXPECT_EQ(text_of(*open), open_7);
  const auto cancelled_at = std::chrono::steady_clock::now();
  run.cancel.send(core::cancel_close);
  run.inbound.reset();
  ASSERT_TRUE(ended_within(*run.task));
  EXPECT_GE(std::chrono::steady_clock::now() - cancelled_at, 1900ms);

  server->resume();
  ASSERT_TRUE(server->wait_peer_closed(1));
  const std::uint64_t to_pc = run.record->bytes.to_pc.load();
  EXPECT_LT(to_pc, run.queued.size());
  EXPECT_EQ(server->received_size(), to_pc);
  EXPECT_EQ(server->received(), run.queued.substr(0, to_pc));
  // Nothing but "open" went to the phone.
  auto more = run.frames.try_receive();
  EXPECT_FALSE(more);
}

TEST_F(TunnelTaskTest, ASecondTunnelOfTheSessionOpensOnlyOnceTheFirstTaskEnded) {
  auto first_server = LocalTcpServer::start(LocalTcpServer::Mode::slow_reader, stalled());
  auto second_server = LocalTcpServer::start(LocalTcpServer::Mode::record);
  core::TunnelLock lock;
  auto first = start(*first_server, lock, 512);
  ASSERT_TRUE(next(first.frames));
  const auto cancelled_at = std::chrono::steady_clock::now();  // before the drain can start
  first.cancel.send(core::cancel_close);
  first.inbound.reset();  // draining until its limit: the port takes nothing
  auto second = start(*second_server, lock, 0);
  auto open = next(second.frames);
  ASSERT_TRUE(open);
  EXPECT_EQ(text_of(*open), open_7);
  // The first task gave the lock back only at its very end, after its drain.
  EXPECT_GE(std::chrono::steady_clock::now() - cancelled_at, 1900ms);
  EXPECT_TRUE(ended_within(*first.task));
  second.cancel.send(core::cancel_close);
  EXPECT_TRUE(ended_within(*second.task));
  first_server->resume();
}

TEST_F(TunnelTaskTest, ATunnelClosedBeforeItOpenedNeverSendsOpen) {
  auto server = LocalTcpServer::start(LocalTcpServer::Mode::record);
  // The frame queue is full, so the task waits for room; the session closes it meanwhile.
  auto [frames_tx, frames_rx] = core::async::make_queue<WireMessage>(1);
  ASSERT_TRUE(frames_tx.try_send(WireMessage::text("earlier")));
  tcp::socket socket(io_.executor());
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
  auto [inbound_tx, inbound_rx] = core::async::make_queue<core::TunnelPayload>(8);
  auto [cancel_tx, cancel_rx] = core::async::make_oneshot<std::uint8_t>();
  auto mark = std::make_shared<core::OpenMark>(core::open_mark::pending);
  auto task = core::async::spawn(
      io_.executor(), core::rdp_tunnel_task(std::move(socket), 7, frames_tx, std::move(inbound_rx), core::TunnelLock{},
                                            std::move(cancel_rx),
                                            std::make_shared<core::TunnelRecord>(nullptr, std::nullopt, false, std::nullopt),
                                            mark));
  std::uint8_t expected = core::open_mark::pending;
  ASSERT_TRUE(mark->compare_exchange_strong(expected, core::open_mark::closed_first));
  cancel_tx.send(core::cancel_close);
  ASSERT_TRUE(ended_within(task));
  auto earlier = next(frames_rx);
  ASSERT_TRUE(earlier);
  EXPECT_EQ(text_of(*earlier), "earlier");
  EXPECT_FALSE(frames_rx.try_receive());
  EXPECT_TRUE(server->wait_peer_closed(1));
}

}  // namespace
}  // namespace orvane::test
