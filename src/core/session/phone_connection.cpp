#include "core/session/phone_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace orvane::core {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
}

struct PhoneConnection::Impl {
  Impl(ByteStream bytes, asio::ssl::context& tls) : ws(std::move(bytes), tls) {}
  websocket::stream<asio::ssl::stream<ByteStream>> ws;
};

PhoneConnection::PhoneConnection(ByteStream bytes, asio::ssl::context& tls)
    : impl_(std::make_unique<Impl>(std::move(bytes), tls)) {}

PhoneConnection::~PhoneConnection() = default;

asio::awaitable<bool> PhoneConnection::handshake() {
  auto& ws = impl_->ws;
  auto [tls_ec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, as_result);
  if (tls_ec) co_return false;

  // The session's deadlines replace the WebSocket layer's own time-outs and pings.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = websocket::stream_base::none();
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(websocket_message_max);
  // One frame per message: Beast would cut each into 4 KiB frames, a TLS record and a write each.
  ws.auto_fragment(false);

  auto [ws_ec] = co_await ws.async_accept(as_result);
  co_return !ws_ec;
}

asio::awaitable<ReadOutcome> PhoneConnection::read(beast::flat_buffer& buffer) {
  auto& ws = impl_->ws;
  buffer.clear();
  auto [ec, size] = co_await ws.async_read(buffer, as_result);
  (void)size;
  if (!ec) co_return ws.got_text() ? ReadOutcome::text : ReadOutcome::binary;
  if (ec == websocket::error::closed) co_return ReadOutcome::closed;
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
    co_return ReadOutcome::too_large;
  }
  co_return ReadOutcome::failed;
}

asio::awaitable<bool> PhoneConnection::write_message(bool binary, std::span<const std::uint8_t> bytes) {
  auto& ws = impl_->ws;
  ws.binary(binary);
  auto [ec, size] = co_await ws.async_write(asio::buffer(bytes.data(), bytes.size()), as_result);
  (void)size;
  co_return !ec;
}

asio::awaitable<void> PhoneConnection::close_connection() {
  // A close frame without a status code.
  auto [ec] = co_await impl_->ws.async_close(websocket::close_reason{}, as_result);
  (void)ec;
}

void PhoneConnection::shut_down() { beast::get_lowest_layer(impl_->ws).close(); }

}  // namespace orvane::core
