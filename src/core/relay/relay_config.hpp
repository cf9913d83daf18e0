#pragma once
// Settings of the relay client: where the relay lives, how often to retry and the time limits of
// one registration connection and of the forwarded sessions.

#include <chrono>
#include <string>
#include <vector>

namespace orvane::core {

// The operator's relay endpoint. The host is a deployment setting: start-up replaces the whole
// address with ORVANE_RELAY_URL when that is set.
inline constexpr const char* default_relay_url = "wss://relay.orvane.example/orvane/relay/v1";

struct RelayConfig {
  // Base address; registration uses url + "/pc", forwarding url + "/pc/session/" + name.
  std::string url = default_relay_url;
  // Pauses between runs; the first after a registered run, then one further per failed run,
  // staying on the last. Empty means 30 s.
  std::vector<std::chrono::nanoseconds> backoff{std::chrono::seconds{2}, std::chrono::seconds{5},
                                                std::chrono::seconds{15}, std::chrono::seconds{30}};
  std::chrono::nanoseconds ping_interval = std::chrono::seconds{25};
  // Time the relay has to send any text after a ping.
  std::chrono::nanoseconds answer_timeout = std::chrono::seconds{15};
  // Pause after another PC with the same certificate took the relay place (close code 4409).
  std::chrono::nanoseconds conflict_pause = std::chrono::seconds{60};
  // Limit on connect-and-register, and on each forwarding connection up to "ready".
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds{10};
  // Limit on each message the bridge sends into a forwarding connection.
  std::chrono::nanoseconds send_timeout = std::chrono::seconds{30};

  friend bool operator==(const RelayConfig&, const RelayConfig&) = default;
};

inline RelayConfig default_relay_config() { return RelayConfig{}; }

}  // namespace orvane::core
