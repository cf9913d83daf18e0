#include "core/session/session_stub.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::core {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

template <class Stream>
asio::awaitable<bool> handshake(Stream& stream) {
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<void> until(asio::steady_timer& deadline) {
  co_await deadline.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> until_changed(async::WatchReceiver<bool>& shutdown) {
  co_await shutdown.async_changed(asio::as_tuple(asio::use_awaitable));
}

template <class Transport>
asio::awaitable<void> serve_handshake(Transport transport, std::shared_ptr<ServerState> state, PreauthSlot slot) {
  auto shutdown = state->shutdown_signal;
  asio::steady_timer deadline(transport.get_executor());
  // One deadline bounds the whole pre-authentication phase, handshakes included.
  deadline.expires_after(state->config.preauth_timeout);
  asio::ssl::stream<Transport> stream(std::move(transport), *state->tls);

  // Whatever the outcome, the connection then closes: nothing is served yet after the handshake.
  co_await (handshake(stream) || until(deadline) || until_changed(shutdown));
  boost::system::error_code ignored;
  stream.lowest_layer().close(ignored);
  release_preauth_slot(slot);
}

}  // namespace

asio::awaitable<void> session_connection_task(asio::ip::tcp::socket socket, std::shared_ptr<ServerState> state,
                                              PreauthSlot slot, std::uint64_t connection_number, bool relayed) {
  (void)connection_number;
  (void)relayed;
  co_await serve_handshake(std::move(socket), std::move(state), std::move(slot));
}

asio::awaitable<void> session_connection_task(async::PipeEnd stream, std::shared_ptr<ServerState> state,
                                              PreauthSlot slot, std::uint64_t connection_number, bool relayed,
                                              std::optional<ViewLimits> limits) {
  (void)connection_number;
  (void)relayed;
  (void)limits;
  co_await serve_handshake(std::move(stream), std::move(state), std::move(slot));
}

}  // namespace orvane::core
