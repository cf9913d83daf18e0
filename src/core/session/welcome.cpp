#include "core/session/welcome.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include "core/async/blocking.hpp"
#include "core/identity/devices.hpp"
#include "core/net/net.hpp"
#include "core/server/attempt_window.hpp"
#include "proto/codes.hpp"

namespace orvane::core {
namespace asio = boost::asio;

namespace {

// The paired phone whose stored hash is the SHA-256 of the token; none for a token that is not
// base64url of exactly 32 bytes or that matches no phone.
std::optional<PairedDevice> check_token(ServerState& server, std::string_view device_id, std::string_view token_text) {
  const auto token = proto::decode_b64url_32(token_text);
  if (!token || !server.identity) return std::nullopt;
  auto lock = server.identity->lock();
  return find_device(*server.identity, device_id, *token);
}

void record_rejected_token(Session& session, std::string_view device_id) {
  if (session.relayed) record_event_by_device_id(*session.server, device_id, "unauthorized");
}

void reply_error(Session& session, std::uint64_t id, proto::ErrorCode code) {
  // Any outcome ends the session, so a reply that does not fit changes nothing more.
  (void)queue_owned_message(session.senders.text_queue, proto::Error{id, code});
}

}  // namespace

std::vector<std::string> welcome_features(const ServiceConfig& config) {
  std::vector<std::string> features;
  if (config.screen_source) {
    features.emplace_back("cursor_view");
    features.emplace_back("view_fit");
  }
  if (config.input_sink) {
    features.emplace_back("input");
    if (config.input_sink->can_open_apps()) features.emplace_back("open_app");
  }
  if (config.power_handler) features.emplace_back("power");
  if (config.network_info) features.emplace_back("wake");
  return features;
}

proto::Welcome build_welcome(ServerState& server, std::uint64_t id) {
  proto::Welcome welcome;
  welcome.id = id;
  welcome.proto = 1;
  if (server.identity) {
    auto lock = server.identity->lock();
    welcome.pc_id = server.identity->pc_id;
  }
  welcome.name = server.pc_name;
  welcome.os = proto::OsKind::Windows;
  welcome.features = welcome_features(server.config);
  welcome.bt_address = server.config.bt_address;
  if (server.config.network_info) welcome.macs = lan_macs(server.config.network_info->list_network_adapters());
  return welcome;
}

proto::Relay relay_notice(const RelayKeyState& state) {
  proto::Relay relay;
  relay.enabled = state.enabled();
  if (state.key) relay.key = proto::encode_b64url(*state.key);
  return relay;
}

proto::Rdp rdp_notice(async::WatchReceiver<RdpStatus>& status) { return proto::Rdp{status.borrow_and_update().state}; }

std::optional<PairedDevice> session_welcome(Session& session, const proto::Hello& hello) {
  if (hello.proto == 0) {
    reply_error(session, hello.id, proto::ErrorCode::ProtoUnsupported);
    return std::nullopt;
  }
  auto phone = check_token(*session.server, hello.device_id, hello.token);
  if (!phone) {
    record_rejected_token(session, hello.device_id);
    reply_error(session, hello.id, proto::ErrorCode::Unauthorized);
    return std::nullopt;
  }
  if (queue_owned_message(session.senders.text_queue, build_welcome(*session.server, hello.id))) return std::nullopt;
  set_active_phone(*session.server, session.connection_number, phone->device_id, phone->name, session.bye.sender,
                   session.relayed);
  return phone;
}

asio::awaitable<void> handle_wake(Session& session, const proto::Wake& wake) {
  ServerState& server = *session.server;
  if (wake.proto == 0) {
    reply_error(session, wake.id, proto::ErrorCode::ProtoUnsupported);
    co_return;
  }
  const auto phone = check_token(server, wake.device_id, wake.token);
  if (!phone) {
    record_rejected_token(session, wake.device_id);
    reply_error(session, wake.id, proto::ErrorCode::Unauthorized);
    co_return;
  }
  const auto mac = parse_mac(wake.mac);
  if (!mac) {
    reply_error(session, wake.id, proto::ErrorCode::BadRequest);
    co_return;
  }
  auto network = server.config.network_info;
  if (!network) {
    reply_error(session, wake.id, proto::ErrorCode::Unsupported);
    co_return;
  }
  bool allowed;
  {
    std::lock_guard lock(server.wake_attempts_mutex);
    allowed = allow_attempt(server.wake_attempts[phone->device_id], SessionClock::now(), server.config.wake_attempts);
  }
  if (!allowed) {
    reply_error(session, wake.id, proto::ErrorCode::RateLimited);
    co_return;
  }

  // From here on the attempt counts, whatever the sends give.
  std::optional<std::uint32_t> sent;
  // A named job: g++ 12 destroys a temporary with owning captures twice inside a co_await.
  auto job = [network = std::move(network), mac = *mac]() mutable { return run_wake_on_lan(std::move(network), mac); };
  try {
    sent = co_await async::run_blocking(*server.blocking_pool, std::move(job));
  } catch (const std::exception&) {
    sent.reset();
  }
  if (!sent || *sent == 0) {
    reply_error(session, wake.id, proto::ErrorCode::Unsupported);
    co_return;
  }
  if (session.relayed) record_event_by_name(server, phone->name, phone->device_id, "wake");
  (void)queue_owned_message(session.senders.text_queue, proto::WakeOk{wake.id, *sent});
}

}  // namespace orvane::core
