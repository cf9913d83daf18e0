#pragma once
// ServerState: everything the sessions of one started server share. The server loop builds one per
// successful start (make_server_state); the accept loop, every session, the relay client and the
// service handle hold shared references to it. Each mutable member has its own mutex and no
// function here holds two of them at once (the active-phone lock is released before an access-log
// lock or the identity-store lock is taken).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/thread_pool.hpp>

#include "core/access_log/access_log.hpp"
#include "core/async/broadcast.hpp"
#include "core/async/queue.hpp"
#include "core/async/task.hpp"
#include "core/async/watch.hpp"
#include "core/identity/identity_store.hpp"
#include "core/pairing/pairing_state.hpp"
#include "core/pairing/pairing_ui.hpp"
#include "core/server/admission.hpp"
#include "core/server/attempt_window.hpp"
#include "core/server/service_event.hpp"
#include "core/server/tls_config.hpp"
#include "core/service/service_config.hpp"
#include "core/tunnel/rdp_status.hpp"
#include "proto/message.hpp"

namespace orvane::core {

// The registry of a server's tasks that its shutdown waits for (sessions, relay work).
using ServerTasks = async::TaskSet;

// Unix seconds from the system clock (0 for a clock before 1970). Injected for tests.
using UnixClock = std::function<std::uint64_t()>;
std::uint64_t system_unix_now();

// bye_channel: each session's queue of ByeReason, through which the active-phone record ends that
// session with "replaced" or "unpaired". A record sends at most one reason, so a send never waits
// and never finds the queue full. The session hands its sender to set_active_phone; once the record
// lets go of it the channel closes, and a closed channel carries no reason.
using ByeSender = async::QueueSender<proto::ByeReason>;
using ByeReceiver = async::QueueReceiver<proto::ByeReason>;
struct ByeChannel {
  ByeSender sender;
  ByeReceiver receiver;
};
ByeChannel make_bye_channel();

// The record of the connected phone.
struct ActivePhone {
  std::string device_id;
  std::uint64_t connection_number = 0;
  ByeSender bye_sender;
  bool outside = false;
  // The open entry of the outside-access log; present exactly when `outside`.
  std::optional<std::uint64_t> entry_id;
};

// What the server loop hands to make_server_state besides the shutdown receiver; the rest of the
// state starts empty.
struct ServerStateParts {
  ServiceConfig config;
  std::string pc_name;
  std::shared_ptr<IdentityStore> identity;
  std::shared_ptr<PairingState> pairing_state;
  std::shared_ptr<PairingUi> pairing_ui;
  std::shared_ptr<TlsContext> tls;
  std::shared_ptr<AccessLog> rdp_log;
  std::shared_ptr<AccessLog> remote_log;
  // The first value of the Remote Desktop status watch (remote_screen_status at the start).
  RdpStatus rdp_status;
  // Defaults to system_unix_now.
  UnixClock clock;
  // The pool for blocking work (Wake-on-LAN sends, screen capture and encoding); a pool of its
  // own with one thread when none is given.
  std::shared_ptr<boost::asio::thread_pool> blocking_pool;
};

struct ServerState {
  // `shutdown`: a receiver of this server's shutdown signal (false until the server shuts down).
  ServerState(async::WatchReceiver<bool> shutdown, ServerStateParts parts);
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  const ServiceConfig config;
  const std::string pc_name;
  const std::shared_ptr<IdentityStore> identity;
  const std::shared_ptr<PairingState> pairing_state;
  const std::shared_ptr<PairingUi> pairing_ui;
  const std::shared_ptr<TlsContext> tls;
  const std::shared_ptr<AccessLog> rdp_log;
  const std::shared_ptr<AccessLog> remote_log;
  // Sessions and the relay supervisor each watch a copy.
  const async::WatchReceiver<bool> shutdown_signal;
  const UnixClock clock;
  const std::shared_ptr<boost::asio::thread_pool> blocking_pool;

  // Sending end of the server's own event broadcast (capacity 64); see publish_event. A handle:
  // sending changes the broadcast, not this record.
  mutable async::BroadcastSender<ServiceEvent> events;
  // The server's tasks: the accept loop registers each session, the relay code its forwarding
  // tasks and their sessions, the start the relay supervisor; the shutdown waits for them.
  ServerTasks tasks;
  // Written by set_relay_status; starts Off.
  async::WatchSender<RelayStatus> relay_status;
  // Written by refresh_rdp_status; sessions subscribe.
  async::WatchSender<RdpStatus> rdp_status;

  // Source of connection numbers, local and relayed alike; the first is 1.
  std::atomic<std::uint64_t> connection_counter{1};

  AdmissionTable admission;

  std::mutex rdp_attempts_mutex;
  AttemptWindow rdp_attempts;

  std::mutex wake_attempts_mutex;
  std::unordered_map<std::string, AttemptWindow> wake_attempts;

  // Use the functions below rather than these two.
  mutable std::mutex active_mutex;
  std::optional<ActivePhone> active;
};

std::shared_ptr<ServerState> make_server_state(async::WatchReceiver<bool> shutdown, ServerStateParts parts);

// Takes the next connection number (1, 2, ...).
std::uint64_t next_connection_number(ServerState& state);

// Makes this connection the connected phone. A relayed one first gets an open entry in the
// outside-access log. An earlier record (of any phone, the same one included) has its entry closed,
// is sent "replaced" and PhoneReplaced is published; without one PhoneConnected is published.
// A relayed connection then also publishes OutsideConnected.
void set_active_phone(ServerState& state, std::uint64_t connection_number, std::string_view device_id,
                      std::string_view name, ByeSender bye_sender, bool outside);

// At session end: when this connection holds the record, clears it, closes its entry and publishes
// PhoneGone. A session that was replaced changes nothing.
void release_active_phone(ServerState& state, std::uint64_t connection_number);

// Disconnects the phone `device_id` (compared byte for byte) with `reason`; false when it is not
// the connected phone.
bool drop_active_phone(ServerState& state, std::string_view device_id, proto::ByeReason reason);

std::optional<std::string> current_phone_id(const ServerState& state);
// The record's outside flag; false while no phone is connected.
bool current_phone_is_remote(const ServerState& state);

// Records a refused outside attempt ("pairing", "unauthorized"); the phone is named from the paired
// phones, "모르는 폰" (without deviceId) when absent or unknown.
void record_event_by_device_id(ServerState& state, std::optional<std::string_view> device_id,
                               std::string_view refusal);
// Records an outside event of a known phone ("wake").
void record_event_by_name(ServerState& state, std::string_view name, std::string_view device_id,
                          std::string_view event);
// The stored name of the paired phone `device_id`; the deviceId itself when no paired phone has
// it (removed meanwhile), never an empty text for a non-empty deviceId.
std::string paired_phone_name(ServerState& state, std::string_view device_id);
// Appends a power action to the open outside-access entry of this connection, when it holds the
// record; local sessions never have one, so their actions are not recorded.
void record_action(ServerState& state, std::uint64_t connection_number, std::string_view action);

// Sends an event into the server's broadcast; dropped without error when nobody receives.
void publish_event(const ServerState& state, ServiceEvent event);
// A new receiver of the server's event broadcast (the server loop forwards from it).
async::BroadcastReceiver<ServiceEvent> subscribe_server_events(const ServerState& state);

}  // namespace orvane::core
