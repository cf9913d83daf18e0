#pragma once
// Relay addresses: the registration and forwarding addresses built from the base address, and the
// rules by which an address is accepted (scheme, host, port) before anything is connected.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/relay/relay_error.hpp"

namespace orvane::core {

struct RelayAddress {
  // "wss": TLS on; "ws": plain TCP, only to this computer.
  bool tls = false;
  // The host as the URL parser writes it ("[::1]" with brackets): checked for "ws", and the
  // text of the errors.
  std::string host;
  // The host to look up and to name in TLS: an IP address without brackets, or a name.
  std::string lookup_host;
  bool host_is_ip = false;
  // The URL's port, else 443 for "wss" and 80 for "ws".
  std::uint16_t port = 0;
  // The "Host" header: host and port as written in the address.
  std::string host_header;
  // Path and query (the fragment is not sent); "/" when the address has no path.
  std::string target;
  friend bool operator==(const RelayAddress&, const RelayAddress&) = default;
};

// The address rules, in their order: a URL (else the parser's text), a host ("호스트 없음"),
// then the scheme: "wss", or "ws" whose host is exactly "127.0.0.1", "localhost" or "[::1]"
// (format_plain_ws_error), anything else "모르는 방식: " + scheme. Every failure is BadAddress.
std::expected<RelayAddress, RelayError> parse_relay_address(std::string_view address);

// Whether `host` can be named to TLS: an IP address, or a DNS name of letters, digits, '-' and
// '_' in labels of 1 to 63 characters, 253 characters at most.
bool is_tls_server_name(std::string_view host);

// The registration connection's address: url + "/pc".
std::string registration_address(std::string_view url);

// A forwarding connection's address: url + "/pc/session/" + name, joined as they are.
std::string forward_address(std::string_view url, std::string_view session_name);

}  // namespace orvane::core
