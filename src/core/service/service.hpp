#pragma once
// The running phone service: its start (identity, shared stores, channels, the discovery
// supervisor and the server loop), its stop, and what the desktop application keeps of it.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/async/task.hpp"
#include "core/async/watch.hpp"
#include "core/pairing/pairing_ui.hpp"
#include "core/server/service_shared.hpp"
#include "core/service/service_config.hpp"
#include "core/tunnel/rdp_status.hpp"
#include "proto/pair_link.hpp"

namespace orvane::core {

// What the desktop application holds of the running service; consumed by service_stop_block.
//
// Its operations are short synchronous calls for the desktop application's threads: each takes one
// lock or reads one watch and never waits for the network. Those that need the running server give
// a fixed answer while none runs (before the listener is bound, after the stop).
struct ServiceHandle {
  std::shared_ptr<ServiceShared> shared;
  async::WatchSender<bool> stop_sender;
  // Ends when both the server loop and the discovery supervisor have ended.
  async::Task<void> tasks;

  // The events published after the call.
  async::BroadcastReceiver<ServiceEvent> subscribe_events() const;
  // The current status counts as seen.
  async::WatchReceiver<ServiceStatus> subscribe_status() const;
  ServiceStatus current_status() const;

  // Off while no server runs.
  RelayStatus relay_state() const;
  // Port 0 and "off" while no server runs.
  RdpStatus rdp_status() const;
  // Asks the Remote Desktop probe again (on this thread); sessions are woken only when the port or
  // the availability changed.
  void refresh_rdp_status() const;

  // The connected phone; none (false) while no phone or no server.
  std::optional<std::string> active_phone_id() const;
  bool active_phone_is_remote() const;
  // Ends that phone's session with bye {reason} ("unpaired" for a removed phone); false when it is
  // not the connected phone.
  bool disconnect_phone(std::string_view device_id, proto::ByeReason reason) const;

  // Copies of the access logs, newest first.
  std::vector<RdpAccess> list_rdp_accesses() const;
  std::vector<RdpAccess> unnotified_rdp_accesses() const;
  // Marks every Remote Desktop entry notified; writes the file only when one was not.
  void mark_rdp_accesses_notified() const;
  std::vector<RdpAccess> list_remote_accesses() const;

  // pair_start is accepted until now + duration.
  void allow_pairing_for(PairingState::Duration duration) const;
  // A pairing attempt is in progress.
  bool pairing_busy() const;
  // A new one-time QR offer of the running server and its pairing link; none while no server runs.
  std::optional<std::string> new_pairing_offer(PairingState::Duration lifetime,
                                               std::span<const proto::Ipv4Address> addresses,
                                               std::string_view pc_name) const;
  // What the QR window calls when it closes without a completed pairing: ends that offer only
  // while it is still the current one; does nothing for a link that does not parse.
  OfferCancel offer_cancel_hook(std::string_view link_text) const;
  // Drops the current offer and closes the pairing window.
  void clear_pairing_offer() const;
};

// Why the service did not start: loading the identity store failed (nothing was started).
struct ServiceStartError {
  std::string message;
  friend bool operator==(const ServiceStartError&, const ServiceStartError&) = default;
};

// Loads the identity, creates the shared stores and channels and spawns the discovery supervisor
// and the server loop on `executor`; never waits. The status may still be Starting on return.
std::expected<ServiceHandle, ServiceStartError> service_start_body(const boost::asio::any_io_executor& executor,
                                                                   ServiceConfig config,
                                                                   std::shared_ptr<PairingUi> pairing_ui);

// Raises the stop signal and completes once the service tasks have ended.
boost::asio::awaitable<void> service_stop(ServiceHandle handle);

// The same from a thread outside the runtime (the desktop application's main thread): blocks
// until the service tasks have ended. Must not be called on one of the runtime's threads.
void service_stop_block(ServiceHandle handle);

}  // namespace orvane::core
