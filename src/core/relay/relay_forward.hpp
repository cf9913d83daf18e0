#pragma once
// Forwarded phone sessions: for each phone the relay announces, a second WebSocket connection to
// the relay named by the announcement, joined through an in-memory pipe to an ordinary session
// task, which runs TLS with the phone end to end. The relay carries only the phone's TLS bytes,
// inside Binary messages; the bridge copies them both ways.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/pipe.hpp"
#include "core/relay/relay_context.hpp"
#include "core/relay/relay_socket.hpp"
#include "core/server/server_state.hpp"

namespace orvane::core {

// Largest piece the bridge reads from the pipe and sends as one Binary message.
inline constexpr std::size_t relay_bridge_chunk = 32'768;

// Called for each "incoming"; never waits. A name that is not 1 to 64 of A-Z, a-z, 0-9, '-', '_'
// is ignored with DEBUG "이상한 session 이름을 무시합니다"; without a relay slot (server stopping,
// outside access off, four relayed sessions not yet authenticated) nothing happens; otherwise a
// forward task joins the server's tasks. It logs DEBUG "전달 연결을 열지 못함: {error}" when the
// forwarding connection fails.
void accept_relay_session(std::shared_ptr<const RelayContext> context, std::shared_ptr<ServerState> server,
                          std::string_view session_name, ViewLimits limits);

// Opens the forwarding connection to `address` within the connect time-out (TimedOut after it),
// then starts the bridge and the session in the server's tasks; the slot goes to the session. A
// failure, or the server's shutdown before the session started, gives the slot back at once and
// closes the connection; a shutdown is no error.
boost::asio::awaitable<std::expected<void, RelayError>> relay_open_forward(std::shared_ptr<const RelayContext> context,
                                                                           std::shared_ptr<ServerState> server,
                                                                           std::string address, PreauthSlot slot,
                                                                           ViewLimits limits);

// Copies until either direction ends. Pipe to relay: each read (up to 32 KiB) is one Binary
// message sent within `send_timeout`; the end of the pipe sends a Close without code (same limit).
// Relay to pipe: Binary messages are written into the pipe; a text, a close, the end or an error
// shuts the pipe's write side down. Then the connection is dropped and the pipe end closed.
boost::asio::awaitable<void> relay_bridge(RelayConnection connection, async::PipeEnd end,
                                          std::chrono::nanoseconds send_timeout);

}  // namespace orvane::core
