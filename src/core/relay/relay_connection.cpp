#include "core/relay/relay_connection.hpp"

#include <random>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include "core/async/interval.hpp"
#include "core/async/task.hpp"
#include "core/async/queue.hpp"
#include "core/async/select.hpp"
#include "core/log/log.hpp"
#include "core/relay/relay_connect.hpp"
#include "core/relay/relay_forward.hpp"
#include "core/relay/relay_messages.hpp"
#include "core/relay/relay_wait.hpp"

namespace orvane::core {
namespace asio = boost::asio;
namespace {

using FrameResult = std::expected<RelayFrame, RelayError>;

// The connection's only reader: one read per request. A read is never cancelled while the
// connection is in use (the WebSocket layer cannot resume a frame half read); the loop waits on
// the answer queue instead, which it may leave and come back to. Shares the connection, so that
// it may end after the run: the run drops the connection when it ends, which ends the read.
asio::awaitable<void> read_when_asked(std::shared_ptr<RelayConnection> connection,
                                      async::QueueReceiver<std::monostate> asks, async::QueueSender<FrameResult> frames) {
  while (co_await asks.receive()) {
    auto frame = co_await connection->read_frame();
    if (!co_await frames.send(std::move(frame))) co_return;
  }
}

// The registered connection's loop; returns whether it ended with the same-certificate close.
asio::awaitable<bool> keep_alive(std::shared_ptr<const RelayContext> context, std::shared_ptr<ServerState> server,
                                 RelayConnection& connection, async::QueueSender<std::monostate> asks,
                                 async::QueueReceiver<FrameResult> frames) {
  const RelayConfig& config = context->config;
  auto executor = co_await asio::this_coro::executor;
  const auto period = std::chrono::duration_cast<RelayClock::duration>(config.ping_interval);
  async::Interval ping(executor, period, deadline_after(config.ping_interval).value_or(RelayClock::time_point::max()));
  asio::steady_timer answer_timer(executor);
  std::optional<RelayClock::time_point> answer_deadline;
  std::minstd_rand rotation(std::random_device{}());

  (void)asks.try_send(std::monostate{});
  for (;;) {
    if (answer_deadline) answer_timer.expires_at(*answer_deadline);
    auto ready = co_await async::select(ping.async_tick(asio::deferred),
                                        async::only_if(answer_deadline.has_value(), answer_timer.async_wait(asio::deferred)),
                                        frames.async_receive(asio::deferred));
    const bool tick = ready.completed<0>() && !std::get<0>(ready.get<0>());
    const bool deadline_passed = ready.completed<1>() && !std::get<0>(ready.get<1>());
    std::optional<std::optional<FrameResult>> received;
    if (ready.completed<2>()) received = std::move(std::get<1>(ready.get<2>()));

    // Events that came together are taken in an order that starts at a random one.
    const unsigned start = rotation() % 3;
    for (unsigned k = 0; k < 3; ++k) {
      switch ((start + k) % 3) {
        case 0:
          if (!tick) break;
          if (!co_await connection.send_text(std::string(relay_ping_text))) co_return false;
          // Kept when already set: the answer time runs from the first unanswered ping.
          if (!answer_deadline) answer_deadline = deadline_after(config.answer_timeout);
          break;
        case 1:
          // A text taken in the same round may have cleared the deadline already.
          if (!deadline_passed || !answer_deadline || RelayClock::now() < *answer_deadline) break;
          log::debug(log::target::relay, "중계가 답하지 않아 다시 붙습니다");
          co_return false;
        case 2: {
          if (!received) break;
          if (!*received) co_return false;  // the reader is gone
          FrameResult& frame = **received;
          if (!frame) {
            const auto* closed = std::get_if<relay_error::RelayClosed>(&frame.error());
            co_return closed != nullptr && closed->code == relay_code_same_certificate;
          }
          if (frame->text) {
            answer_deadline.reset();
            boost::system::error_code ec;
            auto message = boost::json::parse(frame->as_text(), ec);
            if (!ec) {
              if (auto announced = read_incoming(message)) {
                accept_relay_session(context, server, announced->session, announced->limits);
              }
            }
          }
          // Binary messages are ignored and are no answer. The bytes are done with: read on.
          received.reset();
          (void)asks.try_send(std::monostate{});
          break;
        }
      }
    }
  }
}

asio::awaitable<bool> keep_registered(std::shared_ptr<const RelayContext> context, std::shared_ptr<ServerState> server,
                                      std::shared_ptr<RelayConnection> connection) {
  auto executor = co_await asio::this_coro::executor;
  auto [ask_sender, ask_receiver] = async::make_queue<std::monostate>(1);
  auto [frame_sender, frame_receiver] = async::make_queue<FrameResult>(1);
  // On this run's strand (a strand of it), so the reader and the loop never touch the connection
  // at once. However the run ends, the connection is dropped, which ends the reader's read.
  struct Reader {
    std::shared_ptr<RelayConnection> connection;
    async::Task<void> task;
    ~Reader() {
      connection->drop();
      task.abort();
    }
  } reader{connection, async::spawn(executor, read_when_asked(connection, std::move(ask_receiver),
                                                               std::move(frame_sender)))};
  co_return co_await keep_alive(std::move(context), std::move(server), *connection, std::move(ask_sender),
                                std::move(frame_receiver));
}

}  // namespace

asio::awaitable<RelayRunResult> run_relay_connection(std::shared_ptr<const RelayContext> context,
                                                     std::shared_ptr<ServerState> server, proto::Bytes32 relay_key) {
  RelayRunResult result;
  auto registered = co_await within(
      relay_connect_register(context->client, context->config.url, relay_key, server->identity),
      deadline_after(context->config.connect_timeout));
  if (!registered) co_return result;  // the connect time-out: abandoned where it stood, nothing logged
  if (!*registered) {
    const RelayError& error = registered->error();
    if (const auto* closed = std::get_if<relay_error::RelayClosed>(&error)) {
      result.conflict = closed->code == relay_code_same_certificate;
      log::debug(log::target::relay, "중계 등록이 닫힘: " + std::to_string(closed->code));
    } else {
      log::debug(log::target::relay, "중계에 붙지 못함: " + relay_error_text(error));
    }
    co_return result;
  }

  result.was_registered = true;
  set_relay_status(*server, RelayStatus::registered);
  auto connection = std::make_shared<RelayConnection>(std::move(**registered));
  result.conflict = co_await keep_registered(std::move(context), std::move(server), std::move(connection));
  co_return result;
}

void set_relay_status(ServerState& state, RelayStatus status) {
  const bool changed = state.relay_status.send_if_modified([status](RelayStatus& current) {
    if (current == status) return false;
    current = status;
    return true;
  });
  if (changed) publish_event(state, RelayStatusChanged{status});
}

}  // namespace orvane::core
