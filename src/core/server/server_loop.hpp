#pragma once
// The server loop: keeps the phone server up for the life of the service. It starts a server
// (TLS configuration, the first free port of the list, the shared ServerState, the accept loop),
// publishes the status, forwards the server's events, retries failed starts after the retry
// pauses, and shuts the server down on the stop signal.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/async/task.hpp"
#include "core/async/watch.hpp"
#include "core/pairing/pairing_state.hpp"
#include "core/pairing/pairing_ui.hpp"
#include "core/discovery/discovery.hpp"
#include "core/server/service_shared.hpp"
#include "core/service/service_config.hpp"

namespace orvane::core {

// How long a shutting-down server waits for its tasks.
inline constexpr std::chrono::seconds server_shutdown_wait{2};

// Why a start attempt failed; `message` is what follows ": " in the log line.
struct ServerStartError {
  std::string message;
  friend bool operator==(const ServerStartError&, const ServerStartError&) = default;
};

// A listening TCP socket on `address`:`port`. On Windows the port is bound exclusively
// (SO_EXCLUSIVEADDRUSE, no SO_REUSEADDR) so that no other program can share it; elsewhere
// SO_REUSEADDR is set, which never lets two sockets listen on one port.
std::expected<boost::asio::ip::tcp::acceptor, boost::system::error_code> bind_listener(
    const boost::asio::any_io_executor& executor, const boost::asio::ip::address& address, std::uint16_t port);

// The first port of `ports` that binds, in list order; otherwise the last port's error, or
// "no port available" for an empty list.
std::expected<boost::asio::ip::tcp::acceptor, ServerStartError> bind_first_free(
    const boost::asio::any_io_executor& executor, const boost::asio::ip::address& address,
    const std::vector<std::uint16_t>& ports);

// One start attempt: TLS configuration from the stored certificate and key, the listener, a new
// ServerState and the accept loop.
std::expected<RunningServer, ServerStartError> start_server(const boost::asio::any_io_executor& executor,
                                                            const ServiceConfig& config,
                                                            const std::shared_ptr<PairingUi>& pairing_ui,
                                                            const ServiceShared& shared);

// Raises the server's shutdown signal, cancels its accept loop and waits at most 2 s for its tasks.
boost::asio::awaitable<void> shutdown_server(RunningServer server);

// The server loop task; ends with the status Stopped after the stop signal (or its sender's end).
boost::asio::awaitable<void> run_server(ServiceConfig config, std::shared_ptr<PairingUi> pairing_ui,
                                        std::shared_ptr<ServiceShared> shared,
                                        async::WatchSender<AnnounceInfo> announce,
                                        async::WatchReceiver<bool> stop);

}  // namespace orvane::core
