#pragma once
// What the server loop and the service both hold: the service status value, the record of the
// server that listens, and ServiceShared, the state behind the service handle.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/thread_pool.hpp>

#include "core/access_log/access_log.hpp"
#include "core/async/broadcast.hpp"
#include "core/async/task.hpp"
#include "core/async/watch.hpp"
#include "core/identity/identity_store.hpp"
#include "core/pairing/pairing_state.hpp"
#include "core/server/server_state.hpp"
#include "core/server/service_event.hpp"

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
// The last start attempt failed; consecutive failed attempts since the last successful start, and
// why the last one failed (the text after ": " in its log line).
struct Failed {
  std::uint32_t failures = 0;
  std::string reason;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// The server loop has ended.
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
}  // namespace service_status

using ServiceStatus =
    std::variant<service_status::Starting, service_status::Listening, service_status::Failed, service_status::Stopped>;

// The record of the server that listens: kept in ServiceShared while it runs. Its tasks (sessions,
// relay work) are the state's `tasks`, which the shutdown waits for.
struct RunningServer {
  std::shared_ptr<ServerState> state;
  async::WatchSender<bool> shutdown;
  async::Task<void> accept_task;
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
        status(std::move(status_sender)) {
    for (const auto& log : {rdp_log, remote_log}) {
      if (log) log->write_on(*blocking_pool);
    }
  }
  ~ServiceShared() {
    // The logs may outlive this record; their later writes must not reach a pool that is gone.
    for (const auto& log : {rdp_log, remote_log}) {
      if (log) log->write_inline();
    }
  }
  ServiceShared(const ServiceShared&) = delete;
  ServiceShared& operator=(const ServiceShared&) = delete;

  // Blocking work (file writes, capture and encoding, Wake-on-LAN sends) off the network threads,
  // shared by every server the service starts. Declared first so that it goes last.
  std::shared_ptr<boost::asio::thread_pool> blocking_pool = std::make_shared<boost::asio::thread_pool>(2);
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

}  // namespace orvane::core
