#pragma once
// One WebSocket connection to the relay: over TLS for "wss", over plain TCP to this computer for
// "ws". Opening it applies the address rules, looks the host up, connects, switches Nagle off,
// runs TLS and the WebSocket client handshake; afterwards it reads the relay's messages and sends
// text, binary and close messages. The Beast and TLS code lives in one translation unit behind
// this class.
//
// One read and one send may run at once, from coroutines on one strand. A cancelled read leaves
// the connection unusable (the WebSocket layer cannot resume a frame half read): whoever cancels
// one drops the connection afterwards.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/relay/relay_client.hpp"
#include "core/relay/relay_error.hpp"

namespace orvane::core {

struct RelayLimits {
  // Largest message (and so frame) accepted from the relay.
  std::size_t max_message = 0;
  // Outgoing write buffer of the WebSocket layer; a message is sent in frames of this size.
  std::size_t write_buffer = 0;
};

inline constexpr RelayLimits registration_limits{65'536, 131'072};
// Above the 32 KiB the bridge sends at once, so each of its messages is one frame.
inline constexpr RelayLimits forward_limits{1'049'600, 65'536};

// A data message from the relay; `bytes` stay valid until the next read.
struct RelayFrame {
  bool text = false;
  std::span<const std::uint8_t> bytes;
  std::string_view as_text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

namespace detail {
struct RelaySocket;  // the WebSocket stream; defined with the code that uses it
}

class RelayConnection {
 public:
  // Not connected; every operation fails.
  RelayConnection();
  ~RelayConnection();
  RelayConnection(RelayConnection&&) noexcept;
  RelayConnection& operator=(RelayConnection&&) noexcept;

  // Connects to `address` (the whole URL, its path and query requested). Errors: BadAddress for
  // the address rules (also a host that TLS cannot name, and a "ws" host that resolves to other
  // than loopback), Io for the lookup ("could not resolve to any address" when it finds none), the
  // last TCP connect error, TLS and the WebSocket handshake.
  static boost::asio::awaitable<std::expected<RelayConnection, RelayError>> open(RelayClient client,
                                                                                  std::string address,
                                                                                  RelayLimits limits);

  // The next text or binary message; pings are answered and pongs skipped by the WebSocket layer.
  // A close message gives RelayClosed with its code (1006 without one), the end of the stream
  // RelayClosed 1006, every other failure Io.
  boost::asio::awaitable<std::expected<RelayFrame, RelayError>> read_frame();

  // read_relay_message: the next message as JSON. A binary message is Io "맞붙기 전의 바이너리",
  // a text that is not JSON Io with the reader's text.
  boost::asio::awaitable<std::expected<boost::json::value, RelayError>> read_message();

  boost::asio::awaitable<std::expected<void, RelayError>> send_text(std::string text);
  boost::asio::awaitable<std::expected<void, RelayError>> send_binary(std::span<const std::uint8_t> bytes);
  // A close message without code or reason, then the rest of the close handshake.
  boost::asio::awaitable<std::expected<void, RelayError>> send_close();

  // Closes the TCP connection at once, without a close message; waiting operations fail.
  void drop();
  bool is_open() const;

 private:
  explicit RelayConnection(std::unique_ptr<detail::RelaySocket> socket);
  std::unique_ptr<detail::RelaySocket> socket_;
};

}  // namespace orvane::core
