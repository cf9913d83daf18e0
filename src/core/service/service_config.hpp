#pragma once
// Every tunable of the phone service. default_service_config builds it from compiled-in values;
// start-up adds the platform interfaces, the Bluetooth address and possibly a relay address from
// the environment, and hands the record to the service start, which copies it. Nothing changes it
// afterwards.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "core/platform.hpp"
#include "core/relay/relay_config.hpp"
#include "core/view/view_config.hpp"

namespace orvane::core {

struct ServiceConfig {
  // View limits of relayed sessions, before the relay's own limits narrow them.
  ViewConfig view_defaults;
  // Where the identity store and the access logs live.
  std::filesystem::path settings_dir;
  // Candidate ports of the TLS WebSocket listener, tried in this order.
  std::vector<std::uint16_t> tcp_ports{47811, 47812, 47813, 47814, 47815};
  // None: the server starts no relay client.
  std::optional<RelayConfig> relay = default_relay_config();
  // The PC's Bluetooth radio address, sent as btAddress; filled in by start-up.
  std::optional<std::string> bt_address;
  // Deadline of an authenticated session, renewed by every accepted message.
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds{6};
  // From the connection's start to authentication, and again after a failed pairing attempt.
  std::chrono::nanoseconds preauth_timeout = std::chrono::seconds{10};
  // How long a pairing attempt may wait for the user's decision.
  std::chrono::nanoseconds confirm_window = std::chrono::seconds{120};
  // Span over which failed pairing attempts count, and the length of the lock-out.
  std::chrono::nanoseconds pairing_lockout = std::chrono::seconds{600};
  // From an accepted pair_start to pair_reveal.
  std::chrono::nanoseconds reveal_timeout = std::chrono::seconds{10};
  // Shortest time between showing the six-digit code and an accepted pair_entered.
  std::chrono::nanoseconds min_entry_time = std::chrono::seconds{2};
  // Connect limit of the Remote Desktop port test before a tunnel opens.
  std::chrono::nanoseconds rdp_probe_timeout = std::chrono::seconds{3};
  // Local connections that may wait to authenticate at once, in all and per remote address.
  std::size_t preauth_total = 16;
  std::size_t preauth_per_address = 4;
  // Relayed sessions that may be connecting or waiting to authenticate at once.
  std::size_t relay_sessions = 4;
  // Platform interfaces; null switches the feature off.
  std::shared_ptr<ScreenSource> screen_source;
  std::shared_ptr<InputSink> input_sink;
  std::shared_ptr<RdpProbe> rdp_probe;
  std::shared_ptr<NetworkInfo> network_info;
  std::shared_ptr<PowerHandler> power_handler;
  // rdp_open attempts per minute for the whole service.
  std::uint32_t rdp_attempts = 6;
  // wake attempts per minute and phone.
  std::uint32_t wake_attempts = 10;
  // Where the listener and the discovery socket bind; 0.0.0.0 is every IPv4 interface.
  boost::asio::ip::address bind_address = boost::asio::ip::address_v4::any();
  // Pauses before restarting discovery and before retrying a failed listener bind.
  std::vector<std::chrono::nanoseconds> retry_backoff{std::chrono::seconds{1}, std::chrono::seconds{2},
                                                      std::chrono::seconds{5}, std::chrono::seconds{10}};
  // UDP port of the discovery responder.
  std::uint16_t discovery_port = 47810;
};

// The compiled-in defaults; platform interfaces and Bluetooth address absent.
ServiceConfig default_service_config(std::filesystem::path settings_dir);

// The pause after the n-th consecutive failure: pauses[min(n - 1, size - 1)], n = 0 counting as 1;
// 10 s for an empty list.
std::chrono::nanoseconds retry_pause(std::span<const std::chrono::nanoseconds> pauses, std::uint32_t failures);

}  // namespace orvane::core
