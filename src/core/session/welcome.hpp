#pragma once
// The two requests that carry a phone's id and token before the session is authenticated:
// hello (answered by welcome, after which the session is the connected phone) and wake (a
// Wake-on-LAN request, answered and then the session ends). Also the relay and rdp notices that
// follow a welcome and every later change of their watches.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/identity/relay_key.hpp"
#include "core/session/session_state.hpp"
#include "proto/message.hpp"

namespace orvane::core {

// The welcome features, in their fixed order, each only under its condition: "cursor_view" and
// "view_fit" with a ScreenSource, "input" with an InputSink, "open_app" when that sink can open
// apps, "power" with a PowerHandler, "wake" with a NetworkInfo.
std::vector<std::string> welcome_features(const ServiceConfig& config);

// The welcome for a hello with request id `id`: proto 1, pcId (read under the store's lock), the
// PC's display name, "windows", the features, btAddress when configured, the MACs of lan_macs.
proto::Welcome build_welcome(ServerState& server, std::uint64_t id);

// relay {enabled, key: base64url of the 32-byte relay key, only when enabled}.
proto::Relay relay_notice(const RelayKeyState& state);

// rdp {state: the current availability}; marks the current status seen.
proto::Rdp rdp_notice(async::WatchReceiver<RdpStatus>& status);

// Checks a hello. Accepted: welcome is queued and the session is the service's connected phone
// (an earlier one is told "replaced"); returns the phone's record. Refused (proto 0, a bad token,
// welcome not queued): its error reply, if any, is queued and nothing is returned. A relayed
// session records a rejected token in the outside-access log.
std::optional<PairedDevice> session_welcome(Session& session, const proto::Hello& hello);

// Handles a wake request and queues its one reply (wake_ok or error); the session then ends.
// The magic packets are sent on the blocking pool while the session waits.
boost::asio::awaitable<void> handle_wake(Session& session, const proto::Wake& wake);

}  // namespace orvane::core
