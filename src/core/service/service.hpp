#pragma once
// The running phone service: its start (identity, shared stores, channels, the discovery
// supervisor and the server loop), its stop, and what the desktop application keeps of it.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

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
  // The server's sessions and its relay work, which its shutdown waits for.
  async::TaskSet tasks;
  std::uint16_t port = 0;
  // The server's events from before its first task started; the server loop takes it to forward them.
  std::optional<async::BroadcastReceiver<ServiceEvent>> events;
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

  // Empty until the server listens, emptied when it stops.
  std::mutex running_mutex;
  std::optional<RunningServer> running;
};

// What the desktop application holds of the running service; consumed by service_stop_block.
struct ServiceHandle {
  std::shared_ptr<ServiceShared> shared;
  async::WatchSender<bool> stop_sender;
  // Ends when both the server loop and the discovery supervisor have ended.
  async::Task<void> tasks;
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
