// The writer's priority, replacement and drop rules against a fake connection whose writes the
// test can hold open, so "ready together" and "stored while busy" are exact, not timed.

#include "core/session/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/task.hpp"

namespace orvane::core {
namespace {

namespace asio = boost::asio;

// Records every message as "text <...>", "binary <...>" or "close". While `hold` is set, each
// write first reports that it started and then waits for a permit.
class FakeSink : public MessageSink {
 public:
  FakeSink() {
    auto [permit_tx, permit_rx] = async::make_queue<int>(async::unbounded);
    permits_tx = std::move(permit_tx);
    permits_rx.emplace(std::move(permit_rx));
    auto [started_tx, started_rx] = async::make_queue<int>(async::unbounded);
    started_tx_ = std::move(started_tx);
    started.emplace(std::move(started_rx));
  }

  asio::awaitable<bool> write_message(bool binary, std::span<const std::uint8_t> bytes) override {
    if (hold) {
      (void)started_tx_->try_send(0);
      (void)co_await permits_rx->receive();
    }
    if (fail) co_return false;
    log.push_back(std::string(binary ? "binary " : "text ") + std::string(bytes.begin(), bytes.end()));
    co_return true;
  }

  asio::awaitable<void> close_connection() override {
    log.push_back("close");
    co_return;
  }

  void release() { (void)permits_tx->try_send(0); }

  std::vector<std::string> log;
  bool hold = false;
  bool fail = false;
  std::optional<async::QueueSender<int>> permits_tx;
  std::optional<async::QueueReceiver<int>> permits_rx;
  std::optional<async::QueueReceiver<int>> started;

 private:
  std::optional<async::QueueSender<int>> started_tx_;
};

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A frame holding `text`, in a buffer of a pool of its own.
ViewFrame view_frame(std::string_view text) {
  FrameBuffer buffer = FramePool::create()->acquire(text.size());
  std::copy(text.begin(), text.end(), buffer.data());
  buffer.set_size(text.size());
  return share_frame(std::move(buffer));
}

// Yields to the writer until the sink has logged `count` entries (bounded; the test then fails on
// its expectations).
asio::awaitable<void> until_logged(const FakeSink& sink, std::size_t count) {
  for (int i = 0; i < 100'000 && sink.log.size() < count; ++i) co_await asio::post(asio::use_awaitable);
}

class WriterTest : public ::testing::Test {
 protected:
  WriterTest() : WriterTest(make_writer_inputs()) {}
  explicit WriterTest(std::pair<SessionSenders, WriterInputs> made)
      : senders(std::move(made.first)), inputs(std::move(made.second)) {}

  // Runs `body` on the one-threaded io_context until everything has finished.
  template <class F>
  void run(F body) {
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure) std::rethrow_exception(failure);
  }

  async::Task<void> start_writer() {
    return async::spawn(io.get_executor(), session_writer_loop(sink, std::move(*inputs)));
  }

  void text(std::string_view t) { ASSERT_TRUE(senders.text_queue.try_send(std::string(t)).has_value()); }
  void tunnel(WireMessage m) { ASSERT_TRUE(senders.binary_queue.try_send(std::move(m)).has_value()); }
  void frame(std::string_view f) { ASSERT_TRUE(store_view_frame(senders, view_frame(f))); }
  void let_go() { SessionSenders released = std::move(senders); }

  asio::io_context io;
  FakeSink sink;
  SessionSenders senders;
  std::optional<WriterInputs> inputs;
};

TEST_F(WriterTest, QueuedTextsGoOutInOrderThenTheCloseFrameWhenTheSessionLetsGo) {
  run([&]() -> asio::awaitable<void> {
    for (const char* t : {"1", "2", "3", "4", "5"}) text(t);
    frame("picture");
    tunnel(WireMessage::frame(bytes("OVR1x")));
    let_go();
    auto writer = start_writer();
    (void)co_await writer.join();
  });
  EXPECT_EQ(sink.log, (std::vector<std::string>{"text 1", "text 2", "text 3", "text 4", "text 5", "close"}))
      << "a frame and tunnel data still waiting at the end are not written";
}

TEST_F(WriterTest, ReadyTogetherATextGoesFirstThenTunnelDataThenTheFrame) {
  run([&]() -> asio::awaitable<void> {
    sink.hold = true;
    auto writer = start_writer();
    text("first");
    (void)co_await sink.started->receive();  // busy writing "first"
    frame("picture");
    tunnel(WireMessage::text(R"({"type":"rdp_state","state":"closed"})"));
    tunnel(WireMessage::frame(bytes("OVR1x")));
    text("second");
    sink.hold = false;
    sink.release();
    co_await until_logged(sink, 5);
    let_go();
    (void)co_await writer.join();
  });
  EXPECT_EQ(sink.log, (std::vector<std::string>{"text first", "text second",
                                                R"(text {"type":"rdp_state","state":"closed"})", "binary OVR1x",
                                                "binary picture", "close"}));
}

TEST_F(WriterTest, OnlyTheNewestOfFramesStoredWhileBusyIsWritten) {
  run([&]() -> asio::awaitable<void> {
    sink.hold = true;
    auto writer = start_writer();
    text("long");
    (void)co_await sink.started->receive();
    frame("f1");
    frame("f2");
    frame("f3");
    sink.hold = false;
    sink.release();
    co_await until_logged(sink, 2);
    let_go();
    (void)co_await writer.join();
  });
  EXPECT_EQ(sink.log, (std::vector<std::string>{"text long", "binary f3", "close"}));
}

TEST_F(WriterTest, AFrameClearedBeforeTheWriterLooksIsNeverWritten) {
  run([&]() -> asio::awaitable<void> {
    sink.hold = true;
    auto writer = start_writer();
    text("busy");
    (void)co_await sink.started->receive();
    frame("stale");
    clear_view_frame(senders);
    sink.hold = false;
    sink.release();
    text("after");
    co_await until_logged(sink, 2);
    let_go();
    (void)co_await writer.join();
  });
  EXPECT_EQ(sink.log, (std::vector<std::string>{"text busy", "text after", "close"}));
}

TEST_F(WriterTest, ATunnelMessageTakenWithATextStillWaitsForLaterTexts) {
  run([&]() -> asio::awaitable<void> {
    auto writer = start_writer();
    text("t0");
    co_await until_logged(sink, 1);  // then the writer waits on all three inputs
    sink.hold = true;
    text("t1");
    tunnel(WireMessage::frame(bytes("OVR1b")));  // taken by the same wait as t1
    (void)co_await sink.started->receive();      // writing t1
    text("t2");
    sink.hold = false;
    sink.release();
    co_await until_logged(sink, 4);
    let_go();
    (void)co_await writer.join();
  });
  EXPECT_EQ(sink.log, (std::vector<std::string>{"text t0", "text t1", "text t2", "binary OVR1b", "close"}));
}

TEST_F(WriterTest, TextsAndFramesGoOnAfterTheTunnelLetsGoOfItsQueue) {
  run([&]() -> asio::awaitable<void> {
    auto writer = start_writer();
    tunnel(WireMessage::frame(bytes("OVR1last")));
    { BinarySender gone = std::move(senders.binary_queue); }
    co_await until_logged(sink, 1);
    text("still");
    co_await until_logged(sink, 2);
    frame("picture");
    co_await until_logged(sink, 3);
    let_go();
    (void)co_await writer.join();
  });
  EXPECT_EQ(sink.log, (std::vector<std::string>{"binary OVR1last", "text still", "binary picture", "close"}));
}

TEST_F(WriterTest, AFailedWriteEndsTheWriterAndTheSessionsNextSendsFail) {
  run([&]() -> asio::awaitable<void> {
    sink.fail = true;
    auto writer = start_writer();
    text("lost");
    (void)co_await writer.join();
    EXPECT_TRUE(queue_owned_message(senders.text_queue, proto::Pong{1})) << "the reply could not be queued";
    EXPECT_FALSE(store_view_frame(senders, view_frame("frame")));
    queue_message(senders.text_queue, proto::Bye{proto::ByeReason::Shutdown});  // dropped, no failure
  });
  EXPECT_EQ(sink.log, std::vector<std::string>{}) << "no close frame after a failed write";
}

TEST_F(WriterTest, TheTextQueueHolds256MessagesAndRefusesTheNext) {
  run([&]() -> asio::awaitable<void> {
    for (std::uint64_t id = 1; id <= text_queue_capacity; ++id) {
      EXPECT_FALSE(queue_owned_message(senders.text_queue, proto::Pong{id}));
    }
    EXPECT_TRUE(queue_owned_message(senders.text_queue, proto::Pong{257}));
    queue_message(senders.text_queue, proto::Bye{proto::ByeReason::Timeout});
    let_go();
    auto writer = start_writer();
    (void)co_await writer.join();
  });
  ASSERT_EQ(sink.log.size(), text_queue_capacity + 1);
  EXPECT_EQ(sink.log.front(), R"(text {"type":"pong","id":1})");
  EXPECT_EQ(sink.log[text_queue_capacity - 1], R"(text {"type":"pong","id":256})");
  EXPECT_EQ(sink.log.back(), "close");
}

}  // namespace
}  // namespace orvane::core
