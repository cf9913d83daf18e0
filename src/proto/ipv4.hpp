#pragma once
// IPv4 addresses as the pairing link and the network helpers see them.

#include <array>
#include <cstdint>

namespace orvane::proto {

// An IPv4 address in network order; the same layout as asio's address_v4::bytes_type.
using Ipv4Address = std::array<std::uint8_t, 4>;

// The private ranges 10/8, 172.16/12 and 192.168/16 (no loopback, no link-local).
constexpr bool is_private_ipv4(const Ipv4Address& a) {
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

}  // namespace orvane::proto
