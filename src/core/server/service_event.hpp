#pragma once
// What happened in the service, told to the desktop application through the event broadcast.
// The variant index is part of the contract: the desktop application switches on it, and index 4
// is kept free (nothing sends it) so the later indices stay where they are.

#include <cstdint>
#include <string>
#include <variant>

namespace orvane::core {

// The relay client's state as one byte; a new server starts Off.
enum class RelayStatus : std::uint8_t { off = 0, connecting = 1, registered = 2, failed = 3 };

// 0: the TLS WebSocket listener is bound on `port`.
struct ServerListening {
  std::uint16_t port = 0;
  friend bool operator==(const ServerListening&, const ServerListening&) = default;
};

// 1: a phone authenticated while no phone was connected.
struct PhoneConnected {
  std::string device_id;
  std::string name;
  friend bool operator==(const PhoneConnected&, const PhoneConnected&) = default;
};

// 2: the connected phone's session ended, or the desktop application disconnected it.
struct PhoneGone {
  std::string device_id;
  friend bool operator==(const PhoneGone&, const PhoneGone&) = default;
};

// 3: a phone authenticated while another session (possibly of the same phone) held the place.
struct PhoneReplaced {
  std::string previous_device_id;
  std::string device_id;
  friend bool operator==(const PhoneReplaced&, const PhoneReplaced&) = default;
};

// 4: never sent; holds the index free.
struct UnusedEvent {
  friend bool operator==(const UnusedEvent&, const UnusedEvent&) = default;
};

// 5: the phone started watching the screen.
struct ViewOpened {
  std::string device_id;
  friend bool operator==(const ViewOpened&, const ViewOpened&) = default;
};

// 6: the screen view ended.
struct ViewClosed {
  std::string device_id;
  friend bool operator==(const ViewClosed&, const ViewClosed&) = default;
};

// 7: the phone that just became the connected one came through the relay.
struct OutsideConnected {
  std::string device_id;
  std::string name;
  friend bool operator==(const OutsideConnected&, const OutsideConnected&) = default;
};

// 8: the relay status changed to `status`.
struct RelayStatusChanged {
  RelayStatus status = RelayStatus::off;
  friend bool operator==(const RelayStatusChanged&, const RelayStatusChanged&) = default;
};

// 9: the relay closed the registration because another PC registered with this certificate.
struct RelayIdentityConflict {
  friend bool operator==(const RelayIdentityConflict&, const RelayIdentityConflict&) = default;
};

// 10: a phone opened the Remote Desktop tunnel.
struct RdpTunnelOpened {
  std::string device_id;
  std::string name;
  bool outside = false;
  friend bool operator==(const RdpTunnelOpened&, const RdpTunnelOpened&) = default;
};

// 11: a tunnel ended and its access entry has been closed.
struct RdpTunnelClosed {
  std::string device_id;
  std::string name;
  std::uint64_t to_phone = 0;
  std::uint64_t to_pc = 0;
  bool outside = false;
  friend bool operator==(const RdpTunnelClosed&, const RdpTunnelClosed&) = default;
};

using ServiceEvent =
    std::variant<ServerListening, PhoneConnected, PhoneGone, PhoneReplaced, UnusedEvent, ViewOpened,
                 ViewClosed, OutsideConnected, RelayStatusChanged, RelayIdentityConflict,
                 RdpTunnelOpened, RdpTunnelClosed>;

// Capacity of every ServiceEvent broadcast (the server's own and the service's).
inline constexpr std::size_t service_event_capacity = 64;

}  // namespace orvane::core
