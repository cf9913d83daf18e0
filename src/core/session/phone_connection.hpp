#pragma once
// One phone's TLS WebSocket connection, server side, over a ByteStream (TCP socket or relay pipe
// end). This is the only place that instantiates the TLS and WebSocket templates.
//
// The session bounds the handshakes with its own deadline and ends every pending operation by
// shutting the bytes below down (shut_down), never by cancelling a WebSocket read: a cancelled
// read would leave the stream unusable. One read and one write may be in progress at once, both
// from the session's strand (the reader task and the writer task).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/session/byte_stream.hpp"
#include "core/session/writer.hpp"

namespace orvane::core {

// Largest WebSocket message and frame the PC accepts from a phone.
inline constexpr std::size_t websocket_message_max = 131'072;

// What one read gave.
enum class ReadOutcome {
  text,       // a whole text message (fragments reassembled) in the buffer
  binary,     // a whole binary message in the buffer
  closed,     // the phone sent a close frame (answered by the WebSocket layer)
  too_large,  // a message or frame above websocket_message_max
  failed,     // end of stream or any other error
};

class PhoneConnection final : public MessageSink {
 public:
  // `bytes` must already report the session's executor.
  PhoneConnection(ByteStream bytes, boost::asio::ssl::context& tls);
  ~PhoneConnection() override;
  PhoneConnection(const PhoneConnection&) = delete;
  PhoneConnection& operator=(const PhoneConnection&) = delete;

  // The TLS server handshake, then the WebSocket server handshake with the largest message set
  // to websocket_message_max, no keep-alive pings and no time-outs of its own. False on failure.
  boost::asio::awaitable<bool> handshake();

  // Reads the next whole message into `buffer` (cleared first). Ping and pong frames are answered
  // and skipped by the WebSocket layer.
  boost::asio::awaitable<ReadOutcome> read(boost::beast::flat_buffer& buffer);

  boost::asio::awaitable<bool> write_message(bool binary, std::span<const std::uint8_t> bytes) override;
  boost::asio::awaitable<void> close_connection() override;

  // Closes the bytes below: every pending operation ends with an error. Call on the strand.
  void shut_down();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::core
