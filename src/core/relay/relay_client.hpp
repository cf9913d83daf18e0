#pragma once
// What every relay connection of one server start shares: the TLS client context (whose trust
// anchors are the system's roots, or a test CA) and the host lookup.
//
// Lookups run on a pool of their own and are raced by the caller: Asio would complete a cancelled
// lookup only when the system resolver returns, which can outlast both the connect deadline and
// the server's stop. A caller that stops waiting leaves the lookup to finish on the pool and its
// late answer is dropped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace orvane::core {

using RelayEndpoints = std::vector<boost::asio::ip::tcp::endpoint>;
// The addresses found, in the resolver's order, or the resolver's text.
using RelayLookupResult = std::expected<RelayEndpoints, std::string>;

// A blocking lookup of a host name or IP address (without brackets) for a port.
using RelayLookup = std::function<RelayLookupResult(const std::string& host, std::uint16_t port)>;

// The awaitable form the connect code uses; cancelling it stops the wait, not the lookup.
using RelayResolver = std::function<boost::asio::awaitable<RelayLookupResult>(std::string host, std::uint16_t port)>;

// The system resolver (getaddrinfo); blocks.
RelayLookupResult system_lookup(const std::string& host, std::uint16_t port);

// `lookup` run on the lookup pool. A lookup whose caller stopped waiting before it started is
// skipped.
RelayResolver resolver_on_pool(RelayLookup lookup);

struct RelayClient {
  // TLS client context for "wss": peer verification with the host name check, TLS 1.2 at least.
  std::shared_ptr<boost::asio::ssl::context> tls;
  RelayResolver resolve;
};

// Adds trust anchors to a client context; the number added (0 when the library finds them in a
// folder on demand), or the reason they cannot be added.
using RelayRoots = std::function<std::expected<std::size_t, std::string>(SSL_CTX* context)>;

// The system's roots: OpenSSL's default certificate paths elsewhere, the Windows ROOT store copied
// into the context on Windows (a static OpenSSL reads no system configuration there).
std::expected<std::size_t, std::string> add_system_roots(SSL_CTX* context);

// A client context with `roots` as its trust anchors; a failure to add them is logged at DEBUG
// and leaves a context that trusts nothing.
std::shared_ptr<boost::asio::ssl::context> make_relay_tls_context(const RelayRoots& roots);

// The client of a server start: the system's roots and the system resolver on the lookup pool.
RelayClient make_system_relay_client();

}  // namespace orvane::core
