#include "core/discovery/discovery.hpp"

#include <array>
#include <chrono>
#include <string>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/stop_wait.hpp"
#include "core/log/log.hpp"
#include "core/net/net.hpp"
#include "proto/utf8.hpp"

namespace orvane::core {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::string normalize_pc_name(std::string_view raw) {
  // Malformed bytes become U+FFFD, so the name is always valid text; then white space is trimmed
  // at both ends.
  const std::string text = proto::replace_invalid_utf8(raw);
  const std::string_view name = proto::trim_unicode_white_space(text);
  if (name.empty()) return "PC";
  return std::string{name};
}

std::optional<std::string> discovery_reply(std::string_view datagram, const asio::ip::address& sender,
                                           const AnnounceInfo& info) {
  if (!is_lan_address(sender)) return std::nullopt;
  if (!proto::is_valid_utf8(datagram)) return std::nullopt;
  auto decoded = proto::decode_message(datagram);
  if (!decoded) return std::nullopt;
  const auto* discover = std::get_if<proto::Discover>(&*decoded);
  if (discover == nullptr) return std::nullopt;
  if (discover->proto != 1 || discover->nonce.size() > discovery_nonce_max) return std::nullopt;
  proto::Announce announce;
  announce.proto = 1;
  announce.nonce = discover->nonce;
  announce.pc_id = info.pc_id;
  announce.name = info.name;
  announce.os = info.os;
  announce.port = info.port;
  std::string text = proto::encode_message(proto::Message{std::move(announce)});
  if (text.size() > discovery_datagram_max) return std::nullopt;
  return text;
}

namespace {

// The receive-and-answer loop; ends only when its receive is cancelled.
asio::awaitable<void> answer_datagrams(asio::ip::udp::socket& socket, async::WatchReceiver<AnnounceInfo>& announce) {
  // A datagram longer than the buffer is cut to its size and reported as received, on Linux and
  // (Asio clears WSAEMSGSIZE) on Windows alike; its start could still read as a discover. One byte
  // more than the longest datagram we read tells a longer one apart, and it is ignored.
  std::array<char, discovery_datagram_max + 1> buffer{};
  asio::steady_timer pause(socket.get_executor());
  unsigned failures = 0;
  for (;;) {
    if (failures > 10) {
      pause.expires_after(std::chrono::milliseconds(50));
      auto [ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) co_return;
    }
    asio::ip::udp::endpoint sender;
    auto [ec, size] =
        co_await socket.async_receive_from(asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
    if (!ec && size > discovery_datagram_max) {
      failures = 0;  // too long to be a discover: ignored, the socket is fine
      continue;
    }
    if (ec) {
      ++failures;
      log::debug(log::target::discovery, "찾기 받기 오류 (무시): " + ec.message());
      continue;
    }
    failures = 0;
    auto reply = discovery_reply(std::string_view(buffer.data(), size), sender.address(), announce.current());
    if (!reply) continue;
    auto [send_ec, sent] =
        co_await socket.async_send_to(asio::buffer(*reply), sender, asio::as_tuple(asio::use_awaitable));
    if (send_ec == asio::error::operation_aborted) co_return;
    (void)sent;  // a failed answer is not retried
  }
}

}  // namespace

asio::awaitable<void> discovery_responder(asio::ip::udp::socket& socket, async::WatchReceiver<AnnounceInfo> announce,
                                          async::WatchReceiver<bool> stop) {
  co_await (async::stop_changed(stop) || answer_datagrams(socket, announce));
}

asio::awaitable<void> discovery_supervisor(ServiceConfig config, async::WatchReceiver<AnnounceInfo> announce,
                                           async::WatchReceiver<bool> stop) {
  auto executor = co_await asio::this_coro::executor;
  std::uint32_t failures = 0;
  for (;;) {
    asio::ip::udp::socket socket(executor);
    const asio::ip::udp::endpoint local(config.bind_address, config.discovery_port);
    boost::system::error_code ec;
    socket.open(local.protocol(), ec);
    if (!ec) socket.bind(local, ec);
    if (ec) {
      ++failures;
      log::warn(log::target::service,
                "찾기 포트 " + std::to_string(config.discovery_port) + "을(를) 열지 못했습니다: " + ec.message());
      socket.close(ec);
    } else {
      failures = 0;
      boost::system::error_code ignored;
      socket.set_option(asio::socket_base::broadcast(true), ignored);
      // The responder returns only once the stop signal changed.
      co_await discovery_responder(socket, announce, stop);
      co_return;
    }

    if (co_await async::pause_unless_stopped(stop, retry_pause(config.retry_backoff, failures))) co_return;
  }
}

}  // namespace orvane::core
