#pragma once
// The Remote Desktop port and whether the tunnel may use it, as sessions announce it to phones.

#include <cstdint>
#include <optional>

#include "proto/message.hpp"

namespace orvane::core {

struct ServiceConfig;
class IdentityStore;
struct ServerState;

struct RdpStatus {
  // The port reported by the probe; 0 without a probe.
  std::uint16_t port = 0;
  proto::RdpAvailability state = proto::RdpAvailability::Off;
  friend bool operator==(const RdpStatus&, const RdpStatus&) = default;
};

// The status for the allowRdp setting and the probe's answer (absent when there is no probe):
// bits 0-15 the port, bit 16 the edition can host Remote Desktop, bit 24 it is switched on.
RdpStatus rdp_status_from_probe(bool allow_rdp, std::optional<std::uint32_t> probe_bits);

// Reads allowRdp under the store's lock (released before the probe runs), then asks the
// configuration's RdpProbe on the calling thread, whatever the setting says.
RdpStatus remote_screen_status(const ServiceConfig& config, IdentityStore& identity);

// Recomputes the status of a running server and writes its watch only when port or state
// changed, so sessions are woken only then. Returns whether it changed.
bool refresh_rdp_status(ServerState& state);

}  // namespace orvane::core
