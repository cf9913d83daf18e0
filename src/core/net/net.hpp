#pragma once
// Small network helpers of the service: which peers count as the local network, Nagle off on TCP
// streams, MAC address texts, and Wake-on-LAN through the NetworkInfo interface.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/basic_socket.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/platform.hpp"

namespace orvane::core {

// Private, loopback and link-local addresses: 10/8, 172.16/12, 192.168/16, 127/8, 169.254/16;
// ::1, fc00::/7, fe80::/10; an IPv4-mapped IPv6 address by the IPv4 rule.
bool is_lan_address(const boost::asio::ip::address& address);

namespace detail {
void log_nodelay_failure(const std::error_code& error);
}

// Switches Nagle's algorithm off; a failure is logged at DEBUG and the connection goes on.
// Takes any TCP socket, also the lowest layer of a TLS stream.
template <class Executor>
void set_nodelay(boost::asio::basic_socket<boost::asio::ip::tcp, Executor>& socket) {
  boost::system::error_code error;
  socket.set_option(boost::asio::ip::tcp::no_delay(true), error);
  if (error) detail::log_nodelay_failure(error);
}

// Six upper-case two-digit groups joined by ":", e.g. "0A:1B:2C:3D:4E:5F".
std::string format_mac(const MacAddress& mac);
std::array<std::string, 6> format_mac_bytes(const MacAddress& mac);

// The MACs of the non-virtual adapters with a private IPv4 address, without repeats, first-seen order.
std::vector<std::string> lan_macs(std::span<const AdapterInfo> adapters);

// Six groups of two hex digits separated by ":" when the text holds a ":", else by "-"; nothing
// else in the text. Group addresses (lowest bit of the first byte set) and all-zero give none.
std::optional<MacAddress> parse_mac(std::string_view text);

inline constexpr std::size_t magic_packet_size = 102;
inline constexpr std::uint16_t wake_on_lan_port = 9;

// Six bytes 0xFF, then the MAC sixteen times.
std::array<std::uint8_t, magic_packet_size> magic_packet(const MacAddress& mac);

// Sends the magic packet three times to the subnet broadcast address, UDP port 9, from every
// non-virtual adapter with a private IPv4 address and a prefix of 1 to 30 bits. Returns the number
// of adapters through which at least one send succeeded. Blocks: run it on the blocking pool.
std::uint32_t send_wake_on_lan(NetworkInfo& network, const MacAddress& mac);

// The blocking-pool job of a wake request; releases its share of the NetworkInfo when done.
std::uint32_t run_wake_on_lan(std::shared_ptr<NetworkInfo> network, MacAddress mac);

// One UDP datagram from the local IPv4 address (system-chosen port) with broadcast allowed.
// Returns the error of the first step that failed; the socket is closed in every case.
std::expected<void, std::error_code> send_udp_from(const Ipv4Address& local, const Ipv4Endpoint& destination,
                                                   std::span<const std::uint8_t> bytes);

}  // namespace orvane::core
