// The operations of ServiceHandle: the desktop application's window into the running service.

#include <mutex>

#include "core/identity/identity_store.hpp"
#include "core/service/service.hpp"

namespace orvane::core {

namespace {

// Runs `with_server(ServerState&, port)` under the server slot's lock when a server runs;
// otherwise gives `absent`.
template <class F, class T>
auto with_running(ServiceShared& shared, T absent, F with_server) {
  std::lock_guard lock(shared.running_mutex);
  if (!shared.running) return absent;
  return with_server(*shared.running->state, shared.running->port);
}

}  // namespace

async::BroadcastReceiver<ServiceEvent> ServiceHandle::subscribe_events() const { return shared->events.subscribe(); }

async::WatchReceiver<ServiceStatus> ServiceHandle::subscribe_status() const { return shared->status.subscribe(); }

ServiceStatus ServiceHandle::current_status() const { return shared->status.current(); }

RelayStatus ServiceHandle::relay_state() const {
  return with_running(*shared, RelayStatus::off,
                      [](ServerState& state, std::uint16_t) { return state.relay_status.current(); });
}

RdpStatus ServiceHandle::rdp_status() const {
  return with_running(*shared, RdpStatus{0, proto::RdpAvailability::Off},
                      [](ServerState& state, std::uint16_t) { return state.rdp_status.current(); });
}

void ServiceHandle::refresh_rdp_status() const {
  (void)with_running(*shared, false, [](ServerState& state, std::uint16_t) { return core::refresh_rdp_status(state); });
}

std::optional<std::string> ServiceHandle::active_phone_id() const {
  return with_running(*shared, std::optional<std::string>{},
                      [](ServerState& state, std::uint16_t) { return current_phone_id(state); });
}

bool ServiceHandle::active_phone_is_remote() const {
  return with_running(*shared, false, [](ServerState& state, std::uint16_t) { return current_phone_is_remote(state); });
}

bool ServiceHandle::disconnect_phone(std::string_view device_id, proto::ByeReason reason) const {
  return with_running(*shared, false, [&](ServerState& state, std::uint16_t) {
    return drop_active_phone(state, device_id, reason);
  });
}

std::vector<RdpAccess> ServiceHandle::list_rdp_accesses() const { return shared->rdp_log->entries_newest_first(); }

std::vector<RdpAccess> ServiceHandle::unnotified_rdp_accesses() const {
  return shared->rdp_log->unnotified_newest_first();
}

void ServiceHandle::mark_rdp_accesses_notified() const { shared->rdp_log->mark_all_notified(); }

std::vector<RdpAccess> ServiceHandle::list_remote_accesses() const {
  return shared->remote_log->entries_newest_first();
}

void ServiceHandle::allow_pairing_for(PairingState::Duration duration) const {
  shared->pairing_state->open_pairing_window(duration);
}

bool ServiceHandle::pairing_busy() const { return shared->pairing_state->is_registering(); }

std::optional<std::string> ServiceHandle::new_pairing_offer(PairingState::Duration lifetime,
                                                            std::span<const proto::Ipv4Address> addresses,
                                                            std::string_view pc_name) const {
  return with_running(*shared, std::optional<std::string>{}, [&](ServerState& state, std::uint16_t port) {
    CertFingerprint fingerprint{};
    {
      auto lock = state.identity->lock();
      const auto digest = certificate_fingerprint(*state.identity);
      std::copy(digest.begin(), digest.end(), fingerprint.begin());
    }
    return std::optional<std::string>(
        make_pairing_offer(*shared->pairing_state, lifetime, addresses, port, fingerprint, pc_name));
  });
}

OfferCancel ServiceHandle::offer_cancel_hook(std::string_view link_text) const {
  return offer_cancel_for_link(shared->pairing_state, link_text);
}

void ServiceHandle::clear_pairing_offer() const { shared->pairing_state->clear_offer(); }

}  // namespace orvane::core
