#include "core/discovery.hpp"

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

#include "core/log.hpp"
#include "core/net.hpp"

namespace orvane::core {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view discovery_target = "orvane_core::discovery";
constexpr std::string_view service_target = "orvane_core::service";

// Decodes one UTF-8 sequence at `text[i]`; returns its length (0 when malformed) and the code point.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

bool is_utf8(std::string_view text) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode_utf8(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string normalize_pc_name(std::string_view raw) {
  // Malformed bytes become U+FFFD, so the name is always valid text; then white space is trimmed
  // at both ends.
  std::string text;
  text.reserve(raw.size());
  std::size_t begin = std::string::npos;  // in `text`: first byte that is not white space
  std::size_t end = 0;                    // in `text`: one past the last such byte
  char32_t cp = 0;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t n = decode_utf8(raw, i, cp);
    const bool space = n != 0 && is_unicode_space(cp);
    if (!space && begin == std::string::npos) begin = text.size();
    if (n == 0) {
      text += "\uFFFD";
      i += 1;
    } else {
      text.append(raw.substr(i, n));
      i += n;
    }
    if (!space) end = text.size();
  }
  if (begin == std::string::npos || begin >= end) return "PC";
  return text.substr(begin, end - begin);
}

std::optional<std::string> discovery_reply(std::string_view datagram, const asio::ip::address& sender,
                                           const AnnounceInfo& info) {
  if (!is_lan_address(sender)) return std::nullopt;
  if (!is_utf8(datagram)) return std::nullopt;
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
  std::array<char, discovery_datagram_max> buffer{};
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
    if (ec) {
      ++failures;
      log::debug(discovery_target, "찾기 받기 오류 (무시): " + ec.message());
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

// Waits until `stop` changes or loses its sender; an aborted wait (the other side of a race
// won) ends it too.
asio::awaitable<void> stop_changed(async::WatchReceiver<bool>& stop) {
  co_await stop.async_changed(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<void> discovery_responder(asio::ip::udp::socket& socket, async::WatchReceiver<AnnounceInfo> announce,
                                          async::WatchReceiver<bool> stop) {
  co_await (stop_changed(stop) || answer_datagrams(socket, announce));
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
      log::warn(service_target,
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

    asio::steady_timer timer(executor);
    timer.expires_after(retry_pause(config.retry_backoff, failures));
    auto waited = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || stop_changed(stop));
    if (waited.index() == 1) co_return;
    if (stop.current()) co_return;
  }
}

}  // namespace orvane::core
