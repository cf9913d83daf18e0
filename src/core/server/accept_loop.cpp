#include "core/server/accept_loop.hpp"

#include <chrono>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log/log.hpp"
#include "core/net/net.hpp"
#include "core/session/session.hpp"

namespace orvane::core {
namespace asio = boost::asio;

std::expected<PreauthSlot, ConnectionRefusal> admit_connection(const std::shared_ptr<ServerState>& state,
                                                               const asio::ip::address& peer) {
  if (!is_lan_address(peer)) return std::unexpected(ConnectionRefusal::not_lan);
  auto slot = admit_preauth(state, peer);
  if (!slot) {
    log::debug(log::target::server, "인증 전 연결이 너무 많아 " + peer.to_string() + " 연결을 닫습니다");
    return std::unexpected(ConnectionRefusal::too_many);
  }
  return std::move(*slot);
}

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor listener, std::shared_ptr<ServerState> state) {
  asio::steady_timer pause(listener.get_executor());
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      log::warn(log::target::server, "연결 받기 오류 (잠시 뒤 계속): " + ec.message());
      pause.expires_after(std::chrono::milliseconds(100));
      auto [pause_ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      if (pause_ec == asio::error::operation_aborted) co_return;
      continue;
    }
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    if (peer_ec) continue;  // already gone; the socket closes with its scope

    auto slot = admit_connection(state, peer.address());
    if (!slot) continue;  // the socket closes with its scope

    set_nodelay(socket);
    const std::uint64_t number = next_connection_number(*state);
    // Sessions run on the server's executor, not on this loop's strand.
    state->tasks.spawn(listener.get_executor(), session_connection_task(ByteStream(std::move(socket)), state,
                                                                        std::move(*slot), number, false, std::nullopt));
  }
}

}  // namespace orvane::core
