#include "core/session/session.hpp"

#include <array>
#include <exception>
#include <random>
#include <utility>

#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/async/select.hpp"
#include "core/async/task.hpp"
#include "core/session/dispatch.hpp"
#include "core/session/pairing_exchange.hpp"
#include "core/session/phone_connection.hpp"
#include "core/session/requests.hpp"
#include "core/session/session_state.hpp"

namespace orvane::core {
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr std::size_t branch_count = 10;

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::failed;
  beast::flat_buffer buffer;
};

using ReadRequests = async::QueueSender<beast::flat_buffer>;
using ReadResults = async::QueueReceiver<ReadResult>;

bool is_last_read(ReadOutcome outcome) {
  return outcome == ReadOutcome::closed || outcome == ReadOutcome::too_large || outcome == ReadOutcome::failed;
}

// The session's only reader: one WebSocket read per request (each request carries the buffer to
// read into), its outcome handed back. It stops after the last read of a connection and when the
// session closes its requests.
asio::awaitable<void> reader_loop(PhoneConnection& connection, async::QueueReceiver<beast::flat_buffer> requests,
                                  async::QueueSender<ReadResult> results) {
  for (;;) {
    auto buffer = co_await requests.receive();
    if (!buffer) co_return;
    const ReadOutcome outcome = co_await connection.read(*buffer);
    if (!results.try_send(ReadResult{outcome, std::move(*buffer)})) co_return;
    if (is_last_read(outcome)) co_return;
  }
}

// Both handshakes under `deadline`; the stop signal ends them too. A handshake that is cut short
// fails at once, because the bytes below it are shut down, and is awaited before returning.
asio::awaitable<bool> open_connection(PhoneConnection& connection, const asio::any_io_executor& executor,
                                      SessionClock::time_point deadline, async::WatchReceiver<bool>& shutdown) {
  auto handshake = async::spawn(executor, [&connection]() -> asio::awaitable<bool> {
    co_return co_await connection.handshake();
  });
  asio::steady_timer timer(executor);
  timer.expires_at(deadline);
  auto ready = co_await async::select(handshake.async_join(asio::deferred), timer.async_wait(asio::deferred),
                                      async::only_if(!shutdown.closed(), shutdown.async_changed(asio::deferred)));
  const bool finished = ready.completed<0>();
  if (!finished) connection.shut_down();
  const auto opened = co_await handshake.join();
  co_return finished && opened && *opened;
}

std::span<const std::uint8_t> bytes_of(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  return {static_cast<const std::uint8_t*>(data.data()), data.size()};
}

// The loop: one round per event (or per batch of events that became ready together).
asio::awaitable<void> run_session(Session& session, ReadRequests& requests, ReadResults& results) {
  std::minstd_rand rotation(static_cast<std::uint32_t>(session.connection_number * 2654435761u) ^
                            static_cast<std::uint32_t>(SessionClock::now().time_since_epoch().count()));
  bool reading = false;
  beast::flat_buffer spare;

  for (;;) {
    // Ask for the next message unless one is being read or a tunnel payload waits for room.
    if (!reading && !session.outbox.pending()) {
      auto asked = requests.try_send(std::move(spare));
      if (asked) {
        reading = true;
      } else {
        spare = std::move(asked.error().item);
      }
    }
    const bool delivering = session.outbox.pending();
    const std::uint64_t view_generation = session.view_generation;

    auto ready = co_await async::select(
        async::only_if(session.relay_key_open, session.relay_key.async_changed(asio::deferred)),
        async::only_if(session.rdp_status_open, session.rdp_status.async_changed(asio::deferred)),
        session.tunnel.events.async_receive(asio::deferred),
        async::only_if_with(delivering, [&] { return session.outbox.deliver(asio::deferred); }),
        session.deadline.passed_events().async_receive(asio::deferred),
        session.view_events.receiver.async_receive(asio::deferred),
        async::only_if_with(session.decision.has_value(),
                            [&] { return session.decision->async_join(asio::deferred); }),
        async::only_if(session.shutdown_open, session.shutdown.async_changed(asio::deferred)),
        session.bye.receiver.async_receive(asio::deferred),
        async::only_if(reading, results.async_receive(asio::deferred)));

    // A delivery cut short gives its payload back before any handler can detach the Outbox.
    if (delivering) session.outbox.delivered(std::move(std::get<1>(ready.get<3>())));

    std::array<std::size_t, branch_count> order{};
    std::size_t count = 0;
    ready.visit_completed(rotation() % branch_count, [&](auto index) { order[count++] = index; });

    for (std::size_t k = 0; k < count; ++k) {
      Step step = Step::go_on;
      switch (order[k]) {
        case 0: {
          if (std::get<1>(ready.get<0>())) {
            step = handle_relay_key_changed(session);
          } else {
            session.relay_key_open = false;
          }
          break;
        }
        case 1: {
          if (std::get<1>(ready.get<1>())) {
            step = handle_rdp_status_changed(session);
          } else {
            session.rdp_status_open = false;
          }
          break;
        }
        case 2: {
          auto& event = std::get<1>(ready.get<2>());
          if (event) step = handle_tunnel_event(session, std::move(*event));
          break;
        }
        case 3:
          break;  // handed over above
        case 4:
          step = handle_deadline(session);
          break;
        case 5: {
          auto& event = std::get<1>(ready.get<5>());
          // An event of a view task stopped earlier in this round goes with its queue.
          if (event && view_generation == session.view_generation) {
            step = handle_view_event(session, std::move(*event));
          }
          break;
        }
        case 6: {
          // An earlier event of this round (pair_abort) may have dropped the decision already.
          if (!session.decision) break;
          const auto answer = co_await session.decision->join();
          step = co_await handle_pairing_decision(session, answer.has_value() && *answer);
          break;
        }
        case 7: {
          if (std::get<1>(ready.get<7>())) {
            queue_bye(session, proto::ByeReason::Shutdown);
            step = Step::end;
          } else {
            session.shutdown_open = false;
          }
          break;
        }
        case 8: {
          const auto& reason = std::get<1>(ready.get<8>());
          if (reason) {
            queue_bye(session, *reason);
            step = Step::end;
          }
          break;
        }
        case 9: {
          reading = false;
          auto& result = std::get<1>(ready.get<9>());
          if (!result) {
            step = Step::end;  // the reader is gone
            break;
          }
          step = co_await handle_read(session, result->outcome, bytes_of(result->buffer));
          spare = std::move(result->buffer);
          break;
        }
        default:
          break;
      }
      if (step == Step::end) co_return;
    }
  }
}

// The end, whatever ended the loop: what the phone holds down, the view, the tunnel, the
// connected-phone record, the admission place, then the writer's grace period and the
// connection itself.
asio::awaitable<void> end_session(Session& session, PhoneConnection& connection, async::Task<void>& writer,
                                  async::Task<void>& reader, async::Task<void>& deadline_watcher,
                                  ReadRequests& requests) {
  session.held_input.release();
  deadline_watcher.abort();
  end_view(session);
  end_tunnel(session);
  if (session.authenticated()) release_active_phone(*session.server, session.connection_number);
  // Given back before the writer's grace period, so a phone that stalls the close still holds
  // its place no longer than its deadline.
  session.admission.reset();

  { SessionSenders released = std::move(session.senders); }
  if (!co_await writer.join_for(writer_grace)) writer.abort();
  connection.shut_down();
  { ReadRequests released = std::move(requests); }
  (void)co_await writer.join();
  (void)co_await reader.join();
  (void)co_await deadline_watcher.join();
}

}  // namespace

Session::Session(std::shared_ptr<ServerState> server_state, asio::any_io_executor session_executor,
                 PreauthSlot admission_slot, std::uint64_t number, bool is_relayed, std::optional<ViewLimits> limits,
                 SessionSenders writer_inputs, RelayKeyReceiver relay_key_watch,
                 async::WatchReceiver<RdpStatus> rdp_status_watch, async::WatchReceiver<bool> shutdown_watch,
                 SessionClock::time_point deadline_at)
    : server(std::move(server_state)),
      executor(session_executor),
      connection_number(number),
      relayed(is_relayed),
      view_limits(limits),
      admission(std::move(admission_slot)),
      phase(session_phase::Idle{}),
      deadline(session_executor, deadline_at),
      pairing_start(SessionClock::now()),
      senders(std::move(writer_inputs)),
      bye(make_bye_channel()),
      view_events(make_view_event_queue()),
      last_input(async::make_watch(SessionClock::now()).first),
      held_input(server->config.input_sink),
      tunnel(make_tunnel_slot()),
      relay_key(std::move(relay_key_watch)),
      rdp_status(std::move(rdp_status_watch)),
      shutdown(std::move(shutdown_watch)) {}

asio::awaitable<void> session_connection_task(ByteStream stream, std::shared_ptr<ServerState> state, PreauthSlot slot,
                                              std::uint64_t connection_number, bool relayed,
                                              std::optional<ViewLimits> view_limits) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  RelayKeyReceiver relay_key = state->identity->subscribe_relay_key();
  // A relayed session while outside access is off: not a single TLS byte.
  if (relayed && !relay_key.current().enabled()) co_return;
  auto rdp_status = state->rdp_status.subscribe();
  auto shutdown = state->shutdown_signal;
  const SessionClock::time_point deadline = SessionClock::now() + state->config.preauth_timeout;

  stream.bind_executor(executor);
  PhoneConnection connection(std::move(stream), *state->tls);
  if (!co_await open_connection(connection, executor, deadline, shutdown)) co_return;

  auto [senders, inputs] = make_writer_inputs();
  auto writer = async::spawn(executor, session_writer_loop(connection, std::move(inputs)));
  auto [request_tx, request_rx] = async::make_queue<beast::flat_buffer>(1);
  auto [result_tx, result_rx] = async::make_queue<ReadResult>(1);
  auto reader = async::spawn(executor, reader_loop(connection, std::move(request_rx), std::move(result_tx)));

  Session session(std::move(state), executor, std::move(slot), connection_number, relayed, view_limits,
                  std::move(senders), std::move(relay_key), std::move(rdp_status), std::move(shutdown), deadline);
  auto deadline_watcher = async::spawn(executor, session.deadline.watch());
  try {
    co_await run_session(session, request_tx, result_rx);
  } catch (const std::exception&) {
    // Nothing may escape the task; the session ends as after any other fault.
  }
  co_await end_session(session, connection, writer, reader, deadline_watcher, request_tx);
}

}  // namespace orvane::core
