#pragma once
// The phone server's accept loop: keeps out peers outside the local network, bounds connections
// that have not authenticated yet, and starts one session task per admitted connection.

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/async/task.hpp"
#include "core/server/admission.hpp"
#include "core/server/server_state.hpp"

namespace orvane::core {

enum class ConnectionRefusal {
  not_lan,   // closed silently
  too_many,  // closed after a DEBUG line
};

// The admission decision for one accepted connection from `peer`: a slot, or why it is refused.
// A refusal for too many unauthenticated connections is logged at DEBUG here.
std::expected<PreauthSlot, ConnectionRefusal> admit_connection(const std::shared_ptr<ServerState>& state,
                                                               const boost::asio::ip::address& peer);

// Accepts until cancelled; each admitted connection gets TCP_NODELAY, the next connection number
// and a session task registered with the server's tasks. Closes the listener when it ends.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor listener, std::shared_ptr<ServerState> state);

}  // namespace orvane::core
