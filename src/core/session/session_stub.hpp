#pragma once
// The per-connection task of a phone from the local network, in its first form: it completes the
// TLS server handshake under the pre-authentication deadline and closes the connection. The full
// session (WebSocket, pairing, requests) replaces it with the same signature.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/async/pipe.hpp"
#include "core/relay/view_limits.hpp"
#include "core/server/admission.hpp"
#include "core/server/server_state.hpp"

namespace orvane::core {

// Owns one accepted connection until it ends; never fails. The admission slot is given back when
// the task ends. Ends early when the server's shutdown signal changes.
boost::asio::awaitable<void> session_connection_task(boost::asio::ip::tcp::socket socket,
                                                     std::shared_ptr<ServerState> state, PreauthSlot slot,
                                                     std::uint64_t connection_number, bool relayed);

// The same on the session's end of a relay pipe, for a phone forwarded by the relay (`relayed`,
// with the relay's view limits).
boost::asio::awaitable<void> session_connection_task(async::PipeEnd stream, std::shared_ptr<ServerState> state,
                                                     PreauthSlot slot, std::uint64_t connection_number, bool relayed,
                                                     std::optional<ViewLimits> limits);

}  // namespace orvane::core
