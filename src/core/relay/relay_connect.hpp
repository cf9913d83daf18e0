#pragma once
// The two ways the PC opens a connection to the relay: the registration connection (challenge,
// signed register, "registered") and a forwarding connection for one phone session (up to the
// relay's "ready"). Neither has a time limit of its own: callers race them against their
// deadline, and abandoning one drops whatever it had opened.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/identity/identity_store.hpp"
#include "core/relay/relay_client.hpp"
#include "core/relay/relay_socket.hpp"
#include "proto/codes.hpp"

namespace orvane::core {

// Connects to `url` + "/pc" (64 KiB messages in, 128 KiB write buffer), answers the challenge
// with the PC's signature and relay key, and returns the connection once the relay says
// "registered". A first message that is no valid challenge is Io "challenge가 아님"; other
// messages before "registered" are dropped; signing failures are Io with their text. The
// certificate and key are copied out of the store under its lock.
boost::asio::awaitable<std::expected<RelayConnection, RelayError>> relay_connect_register(
    RelayClient client, std::string url, proto::Bytes32 relay_key, std::shared_ptr<IdentityStore> identity);

// connect_relay_session: connects to `address` (messages of up to 1,049,600 bytes in) and returns
// the connection positioned after the relay's {"type":"ready"}; other JSON before it is dropped.
boost::asio::awaitable<std::expected<RelayConnection, RelayError>> connect_relay_session(RelayClient client,
                                                                                         std::string address);

}  // namespace orvane::core
