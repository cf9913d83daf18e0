#include "core/server/server_loop.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/deferred.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/async/select.hpp"
#include "core/async/stop_wait.hpp"
#include "core/log/log.hpp"
#include "core/relay/relay_client.hpp"
#include "core/relay/relay_supervisor.hpp"
#include "core/server/accept_loop.hpp"
#include "core/server/server_state.hpp"
#include "core/server/tls_config.hpp"
#include "core/session/session.hpp"
#include "core/tunnel/rdp_status.hpp"

namespace orvane::core {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Asio's acceptor would set SO_REUSEADDR by itself; the option is chosen here instead.
void set_port_sharing(tcp::acceptor& acceptor, boost::system::error_code& ec) {
#ifdef _WIN32
  // On Windows SO_REUSEADDR would let another program bind the same port; claim it exclusively.
  using exclusive_address_use = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true), ec);
#else
  // On Linux it only allows rebinding over TIME_WAIT leftovers after a restart.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
}

// A phone forwarded by the relay gets the same session task as one from the local network, on its
// end of the pipe.
RelayedSessionTask relayed_session() {
  return [](async::PipeEnd stream, std::shared_ptr<ServerState> state, PreauthSlot slot, std::uint64_t number,
            ViewLimits limits) {
    return session_connection_task(ByteStream(std::move(stream)), std::move(state), std::move(slot), number, true,
                                   limits);
  };
}

}  // namespace

std::expected<tcp::acceptor, boost::system::error_code> bind_listener(const asio::any_io_executor& executor,
                                                                      const asio::ip::address& address,
                                                                      std::uint16_t port) {
  const tcp::endpoint local(address, port);
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(local.protocol(), ec);
  if (!ec) set_port_sharing(acceptor, ec);
  if (!ec) acceptor.bind(local, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  return acceptor;
}

std::expected<tcp::acceptor, ServerStartError> bind_first_free(const asio::any_io_executor& executor,
                                                               const asio::ip::address& address,
                                                               const std::vector<std::uint16_t>& ports) {
  ServerStartError last{"no port available"};
  for (const std::uint16_t port : ports) {
    auto bound = bind_listener(executor, address, port);
    if (bound) return std::move(*bound);
    last.message = bound.error().message();
  }
  return std::unexpected(last);
}

std::expected<RunningServer, ServerStartError> start_server(const asio::any_io_executor& executor,
                                                            const ServiceConfig& config,
                                                            const std::shared_ptr<PairingUi>& pairing_ui,
                                                            const ServiceShared& shared) {
  std::shared_ptr<TlsContext> tls;
  {
    auto lock = shared.identity->lock();
    auto built = build_tls_config(shared.identity->certificate, shared.identity->private_key);
    if (!built) return std::unexpected(ServerStartError{built.error().message});
    tls = std::move(*built);
  }

  auto listener = bind_first_free(executor, config.bind_address, config.tcp_ports);
  if (!listener) return std::unexpected(listener.error());
  boost::system::error_code ec;
  const std::uint16_t port = listener->local_endpoint(ec).port();
  if (ec) return std::unexpected(ServerStartError{ec.message()});

  auto [shutdown_sender, shutdown_receiver] = async::make_watch(false);
  ServerStateParts parts{
      .config = config,
      .pc_name = pc_display_name(),
      .identity = shared.identity,
      .pairing_state = shared.pairing_state,
      .pairing_ui = pairing_ui,
      .tls = std::move(tls),
      .rdp_log = shared.rdp_log,
      .remote_log = shared.remote_log,
      .rdp_status = remote_screen_status(config, *shared.identity),
      .clock = {},
      .blocking_pool = shared.blocking_pool,
  };
  auto state = make_server_state(std::move(shutdown_receiver), std::move(parts));

  // Subscribed before any task runs, so that no event of the server is lost to the server loop.
  auto events = subscribe_server_events(*state);
  if (config.relay) {
    auto keys = [&] {
      auto lock = shared.identity->lock();
      return shared.identity->subscribe_relay_key();
    }();
    auto relay = std::make_shared<const RelayContext>(
        RelayContext{*config.relay, make_system_relay_client(), relayed_session(), executor});
    (void)state->tasks.spawn(executor,
                             relay_supervisor(std::move(relay), state, std::move(keys), state->shutdown_signal));
  }

  auto accept_task = async::spawn(executor, accept_loop(std::move(*listener), state));
  return RunningServer{std::move(state), std::move(shutdown_sender), std::move(accept_task), port, std::move(events)};
}

asio::awaitable<void> shutdown_server(RunningServer server) {
  const auto deadline = std::chrono::steady_clock::now() + server_shutdown_wait;
  auto remaining = [&] {
    const auto left = deadline - std::chrono::steady_clock::now();
    return left > std::chrono::steady_clock::duration::zero() ? left : std::chrono::steady_clock::duration::zero();
  };
  if (server.shutdown.receiver_count() > 0) server.shutdown.send(true);
  server.accept_task.abort();
  server.state->tasks.close();
  // The accept loop ends at once on the abort and closes the listener; waiting for it keeps the
  // port free for a restart as soon as the stop returns.
  co_await server.accept_task.join_for(remaining());
  co_await server.state->tasks.join_all_for(remaining());
}

asio::awaitable<void> run_server(ServiceConfig config, std::shared_ptr<PairingUi> pairing_ui,
                                 std::shared_ptr<ServiceShared> shared, async::WatchSender<AnnounceInfo> announce,
                                 async::WatchReceiver<bool> stop) {
  auto executor = co_await asio::this_coro::executor;
  std::uint32_t failures = 0;
  for (;;) {
    auto started = start_server(executor, config, pairing_ui, *shared);
    if (started) {
      failures = 0;
      auto events = std::move(*started->events);
      started->events.reset();
      const std::uint16_t port = started->port;
      {
        std::lock_guard lock(shared->running_mutex);
        shared->running.emplace(std::move(*started));
      }
      announce.send_if_modified([port](AnnounceInfo& info) {
        info.port = port;
        return true;
      });
      shared->status.send(service_status::Listening{port});
      shared->events.send(ServerListening{port});

      // Forward the server's events until the stop; an event that arrived together with the stop
      // is still forwarded.
      for (bool stopping = false; !stopping;) {
        auto next = co_await async::select(stop.async_changed(asio::deferred), events.async_receive(asio::deferred));
        if (next.completed<0>()) stopping = true;
        if (!next.completed<1>()) continue;
        auto& [ec, received] = next.get<1>();
        if (ec) break;
        if (auto* event = std::get_if<0>(&received)) {
          // The listening event comes from this loop alone; one from a server is dropped.
          if (!std::holds_alternative<ServerListening>(*event)) shared->events.send(std::move(*event));
        }
        // Lagged: the lost events are skipped. Closed cannot happen while the state holds the sender.
        if (std::holds_alternative<async::Closed>(received)) break;
      }

      std::optional<RunningServer> running;
      {
        std::lock_guard lock(shared->running_mutex);
        running.swap(shared->running);
      }
      if (running) co_await shutdown_server(std::move(*running));
      shared->status.send(service_status::Stopped{});
      co_return;
    }

    log::warn(log::target::service, "서버를 열지 못했습니다: " + started.error().message);
    ++failures;
    shared->status.send(service_status::Failed{failures, started.error().message});

    if (co_await async::pause_unless_stopped(stop, retry_pause(config.retry_backoff, failures))) {
      shared->status.send(service_status::Stopped{});
      co_return;
    }
  }
}

}  // namespace orvane::core
