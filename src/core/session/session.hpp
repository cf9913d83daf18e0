#pragma once
// The phone session: the task that owns one phone connection from its first byte to its last.
// The accept loop starts one for every admitted TCP connection, the relay forwarding one for every
// phone that reaches the PC through the relay (over its in-memory pipe, relayed = true); TLS runs
// end to end in both cases.
//
// The task runs the TLS and WebSocket server handshakes under the pre-authentication deadline,
// starts the writer (the only writer of the WebSocket) and a reader (the only reader: it reads one
// message each time the session asks, so no read is ever cancelled by the session's own waits),
// and then waits on all its sources at once, taking ready ones in a rotation that starts at a
// random place each round: the relay-key and Remote Desktop watches, the tunnel's events, room
// for a pending tunnel payload, the deadline, the view task's events, the user's pairing
// decision, the server's shutdown signal, the bye channel and the phone's next message.
// Handlers are in dispatch.hpp; the session's record in session_state.hpp.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/server/admission.hpp"
#include "core/server/server_state.hpp"
#include "core/session/byte_stream.hpp"
#include "core/view/view_config.hpp"

namespace orvane::core {

// How long an ended session gives its writer to send what is queued and the close frame.
inline constexpr std::chrono::seconds writer_grace{2};

// Owns one connection until it ends; never fails and reports nothing. `slot` is given back as soon
// as the phone authenticates, or when the session ends. A relayed session (`relayed`, with the
// relay's `view_limits`) starts only while outside access is on.
boost::asio::awaitable<void> session_connection_task(ByteStream stream, std::shared_ptr<ServerState> state,
                                                     PreauthSlot slot, std::uint64_t connection_number, bool relayed,
                                                     std::optional<ViewLimits> view_limits);

}  // namespace orvane::core
