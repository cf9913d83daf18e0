#pragma once
// LAN discovery: phones send `discover` to UDP 47810 and the PC answers the sender with one
// `announce` naming itself and the port of its TLS listener.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/async/watch.hpp"
#include "core/service/service_config.hpp"
#include "proto/message.hpp"

namespace orvane::core {

// The payload of the announce watch: what every `announce` carries besides the echoed nonce.
struct AnnounceInfo {
  std::string pc_id;
  std::string name;
  std::uint16_t port = 0;  // 0 until the server first listens
  proto::OsKind os = proto::OsKind::Windows;

  friend bool operator==(const AnnounceInfo&, const AnnounceInfo&) = default;
};

// Datagrams larger than this are neither read whole nor sent.
inline constexpr std::size_t discovery_datagram_max = 1500;
// Longest nonce (in bytes) that a `discover` may carry and still get an answer.
inline constexpr std::size_t discovery_nonce_max = 64;

// The PC's name as announced: malformed UTF-8 replaced by U+FFFD, Unicode white space trimmed at
// both ends, "PC" when nothing is left.
std::string normalize_pc_name(std::string_view raw);

// The PC's display name (the computer's host name); never empty.
std::string pc_display_name();

// The `announce` text that answers one datagram from `sender`, or none when the datagram gets no
// answer: a sender outside the LAN, bytes that are not UTF-8, not a message, not a `discover`,
// a proto other than 1, a nonce above 64 bytes, or an answer that would not fit one datagram.
std::optional<std::string> discovery_reply(std::string_view datagram, const boost::asio::ip::address& sender,
                                           const AnnounceInfo& info);

// Answers discovery on the bound socket until `stop` changes (or its sender is gone).
boost::asio::awaitable<void> discovery_responder(boost::asio::ip::udp::socket& socket,
                                                 async::WatchReceiver<AnnounceInfo> announce,
                                                 async::WatchReceiver<bool> stop);

// Owns the discovery socket for the life of the service: binds UDP `discovery_port` on
// `bind_address`, runs the responder, and retries a failed bind after the retry pauses, until
// `stop` changes or its sender is gone.
boost::asio::awaitable<void> discovery_supervisor(ServiceConfig config, async::WatchReceiver<AnnounceInfo> announce,
                                                  async::WatchReceiver<bool> stop);

}  // namespace orvane::core
