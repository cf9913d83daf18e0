#include "core/tunnel/rdp_status.hpp"

#include "core/platform.hpp"
#include "core/server/server_state.hpp"
#include "core/service/service_config.hpp"

namespace orvane::core {

RdpStatus rdp_status_from_probe(bool allow_rdp, std::optional<std::uint32_t> probe_bits) {
  RdpStatus status;
  status.port = probe_bits ? static_cast<std::uint16_t>(*probe_bits & rdp_probe_bits::port_mask) : 0;
  if (!allow_rdp) {
    status.state = proto::RdpAvailability::Off;
  } else if (!probe_bits || (*probe_bits & rdp_probe_bits::supported) == 0) {
    status.state = proto::RdpAvailability::Unsupported;
  } else if ((*probe_bits & rdp_probe_bits::enabled) != 0) {
    status.state = proto::RdpAvailability::Ready;
  } else {
    status.state = proto::RdpAvailability::Disabled;
  }
  return status;
}

RdpStatus remote_screen_status(const ServiceConfig& config, IdentityStore& identity) {
  bool allow_rdp = false;
  {
    auto lock = identity.lock();
    allow_rdp = identity.settings.allow_rdp;
  }  // the probe runs without the store's lock
  std::optional<std::uint32_t> bits;
  if (config.rdp_probe) bits = config.rdp_probe->probe_rdp_availability();
  return rdp_status_from_probe(allow_rdp, bits);
}

bool refresh_rdp_status(ServerState& state) {
  const RdpStatus fresh = remote_screen_status(state.config, *state.identity);
  return state.rdp_status.send_if_modified([&](RdpStatus& current) {
    if (current == fresh) return false;
    current = fresh;
    return true;
  });
}

}  // namespace orvane::core
