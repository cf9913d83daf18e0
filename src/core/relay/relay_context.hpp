#pragma once
// What the relay client of one server start works with: its settings, its TLS client and lookup,
// the session it hands each forwarded phone to, and the executor its forwarded work runs on.

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/pipe.hpp"
#include "core/relay/relay_client.hpp"
#include "core/relay/relay_config.hpp"
#include "core/view/view_config.hpp"
#include "core/server/admission.hpp"

namespace orvane::core {

struct ServerState;

// Makes, without starting it, the session task of one forwarded phone: `stream` is the session's
// end of the pipe (TLS server handshake with the PC's certificate, then WebSocket, as on a TCP
// connection), the session is relayed and owns `slot` until it authenticates or ends, and the
// relay's `limits` narrow its screen view. The relay code starts it in the server's tasks.
using RelayedSessionTask = std::function<boost::asio::awaitable<void>(
    async::PipeEnd stream, std::shared_ptr<ServerState> state, PreauthSlot slot, std::uint64_t connection_number,
    ViewLimits limits)>;

struct RelayContext {
  RelayConfig config;
  RelayClient client;
  RelayedSessionTask start_session;
  // Where forwards, bridges and sessions run (the server's executor, not a strand of the supervisor).
  boost::asio::any_io_executor executor;
};

}  // namespace orvane::core
