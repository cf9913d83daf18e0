#pragma once
// The running phone service: its start (identity, shared stores, channels, the discovery
// supervisor and the server loop), its stop, and what the desktop application keeps of it.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/task.hpp"
#include "core/async/watch.hpp"
#include "core/pairing/pairing_ui.hpp"
#include "core/server/service_shared.hpp"
#include "core/service/service_config.hpp"

namespace orvane::core {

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
