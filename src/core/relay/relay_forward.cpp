#include "core/relay/relay_forward.hpp"

#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/async/select.hpp"
#include "core/async/task.hpp"
#include "core/log/log.hpp"
#include "core/relay/relay_address.hpp"
#include "core/relay/relay_connect.hpp"
#include "core/relay/relay_messages.hpp"
#include "core/relay/relay_wait.hpp"

namespace orvane::core {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The connect's result in a form a task can hand over (a task's result is copied).
using SharedConnection = std::expected<std::shared_ptr<RelayConnection>, RelayError>;

asio::awaitable<SharedConnection> connect_shared(RelayClient client, std::string address) {
  auto connected = co_await connect_relay_session(std::move(client), std::move(address));
  if (!connected) co_return std::unexpected(connected.error());
  co_return std::make_shared<RelayConnection>(std::move(*connected));
}

asio::awaitable<void> relay_forward_task(std::shared_ptr<const RelayContext> context,
                                         std::shared_ptr<ServerState> server, std::string address, PreauthSlot slot,
                                         ViewLimits limits) {
  auto opened = co_await relay_open_forward(std::move(context), std::move(server), std::move(address), std::move(slot),
                                            limits);
  if (!opened) log::debug(log::target::relay, "전달 연결을 열지 못함: " + relay_error_text(opened.error()));
}

}  // namespace

void accept_relay_session(std::shared_ptr<const RelayContext> context, std::shared_ptr<ServerState> server,
                          std::string_view session_name, ViewLimits limits) {
  if (!is_valid_session_name(session_name)) {
    log::debug(log::target::relay, "이상한 session 이름을 무시합니다");
    return;
  }
  auto address = forward_address(context->config.url, session_name);
  auto slot = admit_relay_session(server);
  if (!slot) return;
  auto executor = context->executor;
  // A set already closed by the shutdown starts nothing; the unstarted task gives the slot back.
  (void)server->tasks.spawn(executor, relay_forward_task(std::move(context), server, std::move(address),
                                                         std::move(*slot), limits));
}

asio::awaitable<std::expected<void, RelayError>> relay_open_forward(std::shared_ptr<const RelayContext> context,
                                                                    std::shared_ptr<ServerState> server,
                                                                    std::string address, PreauthSlot slot,
                                                                    ViewLimits limits) {
  // The forward watches the shutdown itself: a session started after it would never see it.
  auto shutdown = server->shutdown_signal;
  if (shutdown.borrow_and_update()) co_return std::expected<void, RelayError>{};

  auto executor = co_await asio::this_coro::executor;
  // The connect is a task of its own, stopped by its abort: the deadline or the shutdown ends it
  // wherever it stands.
  auto connect = async::spawn(executor, connect_shared(context->client, std::move(address)));
  struct AbortOnExit {
    async::Task<SharedConnection>& task;
    ~AbortOnExit() { task.abort(); }
  } abort_on_exit{connect};
  const auto deadline = deadline_after(context->config.connect_timeout);
  asio::steady_timer timer(executor);
  if (deadline) timer.expires_at(*deadline);
  auto done = co_await async::select(connect.async_join(asio::deferred),
                                     async::only_if(deadline.has_value(), timer.async_wait(asio::deferred)),
                                     shutdown.async_changed(asio::deferred));
  if (!done.completed<0>()) {
    connect.abort();
    (void)co_await connect.join();
    if (done.completed<2>()) co_return std::expected<void, RelayError>{};
    co_return std::unexpected(relay_error::TimedOut{});
  }
  auto joined = co_await connect.join();
  if (!joined || shutdown.current()) co_return std::expected<void, RelayError>{};
  if (!*joined) co_return std::unexpected(joined->error());
  RelayConnection connection = std::move(**joined.value());

  auto [session_end, bridge_end] = async::make_pipe(context->executor);
  auto bridge = server->tasks.spawn(
      context->executor, relay_bridge(std::move(connection), std::move(bridge_end), context->config.send_timeout));
  // Refused by a closed set: the unstarted bridge closes the connection, the slot goes back.
  if (!bridge) co_return std::expected<void, RelayError>{};
  if (shutdown.current()) co_return std::expected<void, RelayError>{};  // the pipe end closes; so does the bridge

  const std::uint64_t number = next_connection_number(*server);
  // Refused: the unstarted session closes its pipe end (the bridge then closes the connection)
  // and gives the slot back.
  (void)server->tasks.spawn(context->executor,
                            context->start_session(std::move(session_end), server, std::move(slot), number, limits));
  co_return std::expected<void, RelayError>{};
}

asio::awaitable<void> relay_bridge(RelayConnection connection, async::PipeEnd end,
                                   std::chrono::nanoseconds send_timeout) {
  auto executor = co_await asio::this_coro::executor;
  bool stopped = false;
  // The send in progress must be done by then; none while nothing is being sent.
  std::optional<RelayClock::time_point> send_deadline;
  // Checks the sends without touching a timer per message: it wakes at the deadline of the send
  // in progress, or a send time-out after its last look while idle.
  asio::steady_timer watchdog(executor);

  // The first direction to end stops the others: the connection closes (without a close message
  // unless the session's side ended) and the session sees its pipe end closed.
  auto stop = [&] {
    if (stopped) return;
    stopped = true;
    connection.drop();
    end.close();
    watchdog.cancel();
  };

  auto send = [&](auto operation) -> asio::awaitable<bool> {
    send_deadline = deadline_after(send_timeout);
    auto sent = co_await std::move(operation);
    send_deadline.reset();
    co_return sent.has_value() && !stopped;
  };

  auto pipe_to_relay = [&]() -> asio::awaitable<void> {
    std::vector<std::uint8_t> buffer(relay_bridge_chunk);
    for (;;) {
      auto [ec, n] = co_await end.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (stopped) co_return;
      if (ec) {
        // The session closed its side: say so to the relay, within the same limit as a message.
        (void)co_await send(connection.send_close());
        stop();
        co_return;
      }
      if (!co_await send(connection.send_binary({buffer.data(), n}))) {
        stop();
        co_return;
      }
    }
  };

  auto relay_to_pipe = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto frame = co_await connection.read_frame();
      if (stopped) co_return;
      if (!frame || frame->text) break;
      auto [ec, n] = co_await asio::async_write(end, asio::buffer(frame->bytes.data(), frame->bytes.size()),
                                                asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec || stopped) break;
    }
    end.shutdown_send();
    stop();
  };

  auto watch_sends = [&]() -> asio::awaitable<void> {
    for (;;) {
      const auto next = send_deadline ? send_deadline : deadline_after(send_timeout);
      watchdog.expires_at(next.value_or(RelayClock::time_point::max()));
      auto [ec] = co_await watchdog.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec || stopped) co_return;
      if (send_deadline && RelayClock::now() >= *send_deadline) {
        // The relay stopped taking the bytes: drop the connection without a close message.
        stop();
        co_return;
      }
    }
  };

  co_await (pipe_to_relay() && relay_to_pipe() && watch_sends());
}

}  // namespace orvane::core
