#include "core/server/server_state.hpp"

#include <chrono>
#include <utility>

namespace orvane::core {
namespace {

constexpr std::string_view unknown_phone_name = "모르는 폰";

// Stamps `ended` on the open outside-access entry and saves at once; an entry that is no longer
// open (ended, cut, or dropped from the bounded list) changes nothing.
void close_outside_entry(ServerState& state, std::uint64_t entry_id) {
  if (state.remote_log) (void)state.remote_log->close_entry(entry_id, state.clock());
}

// Sends the reason to the session behind `sender`; a session that is already gone is ignored.
void send_bye(ByeSender& sender, proto::ByeReason reason) { (void)sender.try_send(reason); }

AdmissionTable::Limits admission_limits(const ServiceConfig& config) {
  return {config.preauth_total, config.preauth_per_address, config.relay_sessions};
}

}  // namespace

std::uint64_t system_unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

ByeChannel make_bye_channel() {
  // Unbounded: a send into it never waits and never fails for lack of room.
  auto [sender, receiver] = async::make_queue<proto::ByeReason>(async::unbounded);
  return ByeChannel{std::move(sender), std::move(receiver)};
}

ServerState::ServerState(async::WatchReceiver<bool> shutdown, ServerStateParts parts)
    : config(std::move(parts.config)),
      pc_name(std::move(parts.pc_name)),
      identity(std::move(parts.identity)),
      pairing_state(std::move(parts.pairing_state)),
      pairing_ui(std::move(parts.pairing_ui)),
      tls(std::move(parts.tls)),
      rdp_log(std::move(parts.rdp_log)),
      remote_log(std::move(parts.remote_log)),
      shutdown_signal(std::move(shutdown)),
      clock(parts.clock ? std::move(parts.clock) : UnixClock(system_unix_now)),
      blocking_pool(parts.blocking_pool ? std::move(parts.blocking_pool) : std::make_shared<boost::asio::thread_pool>(1)),
      events(async::make_broadcast<ServiceEvent>(service_event_capacity).first),
      relay_status(async::make_watch<RelayStatus>(RelayStatus::off).first),
      rdp_status(async::make_watch<RdpStatus>(parts.rdp_status).first),
      admission(admission_limits(config)) {}

std::shared_ptr<ServerState> make_server_state(async::WatchReceiver<bool> shutdown, ServerStateParts parts) {
  return std::make_shared<ServerState>(std::move(shutdown), std::move(parts));
}

std::uint64_t next_connection_number(ServerState& state) {
  return state.connection_counter.fetch_add(1, std::memory_order_relaxed);
}

void set_active_phone(ServerState& state, std::uint64_t connection_number, std::string_view device_id,
                      std::string_view name, ByeSender bye_sender, bool outside) {
  std::optional<std::uint64_t> entry_id;
  if (outside && state.remote_log) entry_id = state.remote_log->start_entry(name, true, state.clock());

  std::optional<ActivePhone> previous;
  {
    std::lock_guard lock(state.active_mutex);
    previous = std::exchange(state.active, ActivePhone{std::string(device_id), connection_number,
                                                       std::move(bye_sender), outside, entry_id});
  }

  if (!previous) {
    publish_event(state, PhoneConnected{std::string(device_id), std::string(name)});
  } else {
    if (previous->entry_id) close_outside_entry(state, *previous->entry_id);
    send_bye(previous->bye_sender, proto::ByeReason::Replaced);
    publish_event(state, PhoneReplaced{previous->device_id, std::string(device_id)});
    previous.reset();  // releases the older session's bye sender
  }

  if (outside) publish_event(state, OutsideConnected{std::string(device_id), std::string(name)});
}

void release_active_phone(ServerState& state, std::uint64_t connection_number) {
  std::optional<ActivePhone> taken;
  {
    std::lock_guard lock(state.active_mutex);
    if (!state.active || state.active->connection_number != connection_number) return;
    taken = std::exchange(state.active, std::nullopt);
  }
  if (taken->entry_id) close_outside_entry(state, *taken->entry_id);
  publish_event(state, PhoneGone{taken->device_id});
}

bool drop_active_phone(ServerState& state, std::string_view device_id, proto::ByeReason reason) {
  std::optional<ActivePhone> taken;
  {
    std::lock_guard lock(state.active_mutex);
    if (!state.active || state.active->device_id != device_id) return false;
    taken = std::exchange(state.active, std::nullopt);
  }
  if (taken->entry_id) close_outside_entry(state, *taken->entry_id);
  send_bye(taken->bye_sender, reason);
  publish_event(state, PhoneGone{taken->device_id});
  return true;
}

std::optional<std::string> current_phone_id(const ServerState& state) {
  std::lock_guard lock(state.active_mutex);
  if (!state.active) return std::nullopt;
  return state.active->device_id;
}

bool current_phone_is_remote(const ServerState& state) {
  std::lock_guard lock(state.active_mutex);
  return state.active && state.active->outside;
}

void record_event_by_device_id(ServerState& state, std::optional<std::string_view> device_id,
                               std::string_view refusal) {
  std::string name(unknown_phone_name);
  std::optional<std::string> known_id;
  if (device_id && state.identity) {
    auto lock = state.identity->lock();
    for (const PairedDevice& phone : state.identity->devices) {
      if (phone.device_id == *device_id) {
        name = phone.name;
        known_id = phone.device_id;
        break;
      }
    }
  }
  if (!state.remote_log) return;
  state.remote_log->record_event(name, known_id, std::string(refusal), std::nullopt, state.clock());
}

void record_event_by_name(ServerState& state, std::string_view name, std::string_view device_id,
                          std::string_view event) {
  if (!state.remote_log) return;
  state.remote_log->record_event(name, std::string(device_id), std::nullopt, std::string(event),
                                 state.clock());
}

std::string paired_phone_name(ServerState& state, std::string_view device_id) {
  if (state.identity) {
    auto lock = state.identity->lock();
    for (const PairedDevice& phone : state.identity->devices) {
      if (phone.device_id == device_id) return phone.name;
    }
  }
  return std::string(device_id);
}

void record_action(ServerState& state, std::uint64_t connection_number, std::string_view action) {
  std::optional<std::uint64_t> entry_id;
  {
    std::lock_guard lock(state.active_mutex);
    if (state.active && state.active->connection_number == connection_number) {
      entry_id = state.active->entry_id;
    }
  }
  if (!entry_id || !state.remote_log) return;
  state.remote_log->update_entry(*entry_id, action);
}

void publish_event(const ServerState& state, ServiceEvent event) {
  // No receiver: the event is dropped, which is not an error.
  (void)state.events.send(std::move(event));
}

async::BroadcastReceiver<ServiceEvent> subscribe_server_events(const ServerState& state) {
  return state.events.subscribe();
}

}  // namespace orvane::core
