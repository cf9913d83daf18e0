#include "core/relay/relay_socket.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/parse.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/net/net.hpp"
#include "core/relay/relay_address.hpp"

namespace orvane::core {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace detail {

using PlainWebSocket = websocket::stream<tcp::socket>;
using TlsWebSocket = websocket::stream<ssl::stream<tcp::socket>>;

struct RelaySocket {
  std::variant<std::monostate, PlainWebSocket, TlsWebSocket> stream;
  beast::flat_buffer buffer;
};

}  // namespace detail

namespace {

using detail::PlainWebSocket;
using detail::TlsWebSocket;

RelayError io_error(const boost::system::error_code& ec) { return relay_error::Io{ec.message()}; }

template <class T>
asio::awaitable<std::expected<T, RelayError>> not_connected() {
  co_return std::unexpected(relay_error::Io{"not connected"});
}

// Calls `f` with the stream of whichever kind the connection has.
template <class R, class F>
asio::awaitable<std::expected<R, RelayError>> with_stream(detail::RelaySocket* socket, F f) {
  if (socket != nullptr) {
    if (auto* plain = std::get_if<PlainWebSocket>(&socket->stream)) return f(*plain);
    if (auto* tls = std::get_if<TlsWebSocket>(&socket->stream)) return f(*tls);
  }
  return not_connected<R>();
}

tcp::socket& tcp_of(PlainWebSocket& ws) { return ws.next_layer(); }
tcp::socket& tcp_of(TlsWebSocket& ws) { return ws.next_layer().next_layer(); }

template <class Ws>
void configure(Ws& ws, RelayLimits limits) {
  ws.read_message_max(limits.max_message);
  ws.write_buffer_bytes(limits.write_buffer);
  // The relay protocol has pings of its own; the WebSocket layer sends none and times nothing.
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = websocket::stream_base::none();
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  ws.set_option(timeout);
  // A plain upgrade request: no subprotocol and no header beyond the handshake's own.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
}

template <class Ws>
asio::awaitable<std::expected<void, RelayError>> websocket_handshake(Ws& ws, const RelayAddress& address,
                                                                      RelayLimits limits) {
  configure(ws, limits);
  auto [ec] = co_await ws.async_handshake(address.host_header, address.target, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(io_error(ec));
  co_return std::expected<void, RelayError>{};
}

template <class Ws>
asio::awaitable<std::expected<RelayFrame, RelayError>> read_frame_on(Ws& ws, beast::flat_buffer& buffer) {
  buffer.clear();
  auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec == websocket::error::closed) {
    const std::uint16_t code = ws.reason().code;
    co_return std::unexpected(close_code(code == websocket::close_code::none ? std::nullopt : std::optional(code)));
  }
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
    co_return std::unexpected(relay_error::RelayClosed{relay_code_abnormal});
  }
  if (ec) co_return std::unexpected(io_error(ec));
  const auto data = buffer.cdata();
  co_return RelayFrame{ws.got_text(), {static_cast<const std::uint8_t*>(data.data()), data.size()}};
}

template <class Ws, class Buffer>
asio::awaitable<std::expected<void, RelayError>> write_on(Ws& ws, bool text, Buffer buffer) {
  ws.text(text);
  auto [ec, n] = co_await ws.async_write(buffer, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) co_return std::unexpected(io_error(ec));
  co_return std::expected<void, RelayError>{};
}

template <class Ws>
asio::awaitable<std::expected<void, RelayError>> send_text_on(Ws& ws, std::string text) {
  co_return co_await write_on(ws, true, asio::buffer(text));
}

template <class Ws>
asio::awaitable<std::expected<void, RelayError>> close_on(Ws& ws) {
  // No code and no reason: the close frame's payload is empty.
  auto [ec] = co_await ws.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(io_error(ec));
  co_return std::expected<void, RelayError>{};
}

asio::awaitable<std::expected<boost::json::value, RelayError>> read_message_on(detail::RelaySocket* socket) {
  auto frame =
      co_await with_stream<RelayFrame>(socket, [socket](auto& ws) { return read_frame_on(ws, socket->buffer); });
  if (!frame) co_return std::unexpected(frame.error());
  if (!frame->text) co_return std::unexpected(relay_error::Io{"맞붙기 전의 바이너리"});
  boost::system::error_code ec;
  auto value = boost::json::parse(frame->as_text(), ec);
  if (ec) co_return std::unexpected(io_error(ec));
  co_return value;
}

std::string openssl_text(std::string_view fallback) {
  std::string text(fallback);
  if (unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return text;
}

}  // namespace

RelayConnection::RelayConnection() = default;
RelayConnection::RelayConnection(std::unique_ptr<detail::RelaySocket> socket) : socket_(std::move(socket)) {}
RelayConnection::~RelayConnection() { drop(); }
RelayConnection::RelayConnection(RelayConnection&&) noexcept = default;
RelayConnection& RelayConnection::operator=(RelayConnection&& other) noexcept {
  if (this != &other) {
    drop();
    socket_ = std::move(other.socket_);
  }
  return *this;
}

asio::awaitable<std::expected<RelayConnection, RelayError>> RelayConnection::open(RelayClient client,
                                                                                   std::string address,
                                                                                   RelayLimits limits) {
  auto parsed = parse_relay_address(address);
  if (!parsed) co_return std::unexpected(parsed.error());
  const auto executor = co_await asio::this_coro::executor;

  auto found = co_await client.resolve(parsed->lookup_host, parsed->port);
  if (!found) co_return std::unexpected(relay_error::Io{found.error()});
  if (found->empty()) co_return std::unexpected(relay_error::Io{"could not resolve to any address"});
  if (!parsed->tls) {
    // Unencrypted only to this computer: a name that leads anywhere else is refused as well.
    for (const auto& endpoint : *found) {
      if (!endpoint.address().is_loopback()) {
        co_return std::unexpected(relay_error::BadAddress{format_plain_ws_error(parsed->host)});
      }
    }
  }

  tcp::socket socket(executor);
  boost::system::error_code last;
  bool connected = false;
  for (const auto& endpoint : *found) {
    boost::system::error_code ignored;
    socket.close(ignored);
    auto [ec] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      connected = true;
      break;
    }
    last = ec;
  }
  if (!connected) co_return std::unexpected(io_error(last));
  set_nodelay(socket);

  auto state = std::make_unique<detail::RelaySocket>();
  if (parsed->tls) {
    if (!is_tls_server_name(parsed->lookup_host)) {
      co_return std::unexpected(relay_error::BadAddress{"invalid DNS name: " + parsed->host});
    }
    auto& ws = state->stream.emplace<TlsWebSocket>(std::move(socket), *client.tls);
    auto& tls = ws.next_layer();
    if (!parsed->host_is_ip && SSL_set_tlsext_host_name(tls.native_handle(), parsed->lookup_host.c_str()) != 1) {
      co_return std::unexpected(relay_error::BadAddress{openssl_text("invalid server name")});
    }
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(parsed->lookup_host));
    auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(io_error(ec));
    auto shaken = co_await websocket_handshake(ws, *parsed, limits);
    if (!shaken) co_return std::unexpected(shaken.error());
  } else {
    auto& ws = state->stream.emplace<PlainWebSocket>(std::move(socket));
    auto shaken = co_await websocket_handshake(ws, *parsed, limits);
    if (!shaken) co_return std::unexpected(shaken.error());
  }
  co_return RelayConnection(std::move(state));
}

asio::awaitable<std::expected<RelayFrame, RelayError>> RelayConnection::read_frame() {
  auto* socket = socket_.get();
  return with_stream<RelayFrame>(socket, [socket](auto& ws) { return read_frame_on(ws, socket->buffer); });
}

asio::awaitable<std::expected<boost::json::value, RelayError>> RelayConnection::read_message() {
  return read_message_on(socket_.get());
}

asio::awaitable<std::expected<void, RelayError>> RelayConnection::send_text(std::string text) {
  return with_stream<void>(socket_.get(), [&text](auto& ws) { return send_text_on(ws, std::move(text)); });
}

asio::awaitable<std::expected<void, RelayError>> RelayConnection::send_binary(std::span<const std::uint8_t> bytes) {
  return with_stream<void>(socket_.get(),
                           [bytes](auto& ws) { return write_on(ws, false, asio::buffer(bytes.data(), bytes.size())); });
}

asio::awaitable<std::expected<void, RelayError>> RelayConnection::send_close() {
  return with_stream<void>(socket_.get(), [](auto& ws) { return close_on(ws); });
}

void RelayConnection::drop() {
  if (!socket_) return;
  std::visit(
      [](auto& ws) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
          boost::system::error_code ignored;
          tcp_of(ws).close(ignored);
        }
      },
      socket_->stream);
}

bool RelayConnection::is_open() const {
  if (!socket_) return false;
  return std::visit(
      [](auto& ws) {
        if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
          return false;
        } else {
          return tcp_of(ws).is_open();
        }
      },
      socket_->stream);
}

}  // namespace orvane::core
