#pragma once
// The running phone service: its start (identity, shared stores, channels, the discovery
// supervisor and the server loop), its stop, and what the desktop application keeps of it.

#include <cstdint>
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

#include "core/access_log/access_log.hpp"
#include "core/async/broadcast.hpp"
#include "core/async/task.hpp"
#include "core/async/watch.hpp"
#include "core/discovery/discovery.hpp"
#include "core/identity/identity_store.hpp"
#include "core/pairing/pairing_state.hpp"
#include "core/pairing/pairing_ui.hpp"
#include "core/server/server_state.hpp"
#include "core/server/service_event.hpp"
#include "core/service/service_config.hpp"
#include "core/tunnel/rdp_status.hpp"
#include "proto/pair_link.hpp"

namespace orvane::core {

// The value of the service-status watch; written only by the server loop.
namespace service_status {
// Until the first start attempt ends.
struct Starting {
  friend bool operator==(const Starting&, const Starting&) = default;
};
// A server listens on this TCP port.
struct Listening {
  std::uint16_t port = 0;
  friend bool operator==(const Listening&, const Listening&) = default;
};
// The last start attempt failed; consecutive failed attempts since the last successful start.
struct Failed {
  std::uint32_t failures = 0;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// The server loop has ended.
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
}  // namespace service_status

using ServiceStatus =
    std::variant<service_status::Starting, service_status::Listening, service_status::Failed, service_status::Stopped>;

// The record of the server that listens: kept in ServiceShared while it runs.
struct RunningServer {
  std::shared_ptr<ServerState> state;
  async::WatchSender<bool> shutdown;
  async::Task<void> accept_task;
  // The server's sessions (and later its relay work), which its shutdown waits for.
  async::TaskSet tasks;
  std::uint16_t port = 0;
};

// The state behind the ServiceHandle; the handle's queries read it.
struct ServiceShared {
  ServiceShared(std::shared_ptr<IdentityStore> identity_store, std::shared_ptr<PairingState> pairing,
                std::shared_ptr<AccessLog> rdp_access_log, std::shared_ptr<AccessLog> remote_access_log,
                async::BroadcastSender<ServiceEvent> event_sender, async::WatchSender<ServiceStatus> status_sender)
      : identity(std::move(identity_store)),
        pairing_state(std::move(pairing)),
        rdp_log(std::move(rdp_access_log)),
        remote_log(std::move(remote_access_log)),
        events(std::move(event_sender)),
        status(std::move(status_sender)) {}

  std::shared_ptr<IdentityStore> identity;
  std::shared_ptr<PairingState> pairing_state;
  std::shared_ptr<AccessLog> rdp_log;
  std::shared_ptr<AccessLog> remote_log;
  async::BroadcastSender<ServiceEvent> events;
  async::WatchSender<ServiceStatus> status;
  // The runtime's pool for blocking work, shared by every server the service starts.
  std::shared_ptr<boost::asio::thread_pool> blocking_pool = std::make_shared<boost::asio::thread_pool>(2);

  // Empty until the server listens, emptied when it stops.
  std::mutex running_mutex;
  std::optional<RunningServer> running;
};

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
