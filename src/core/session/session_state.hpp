#pragma once
// The record of one phone session, owned by its session task alone: everything the handlers of
// its events read and change. Other tasks reach the session only through the channels kept here
// (the writer's inputs, the bye channel, the view events, the tunnel events) and the watches.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/async/queue.hpp"
#include "core/async/task.hpp"
#include "core/async/watch.hpp"
#include "core/identity/relay_key.hpp"
#include "core/server/admission.hpp"
#include "core/server/server_state.hpp"
#include "core/session/held_input.hpp"
#include "core/session/outbox.hpp"
#include "core/session/pairing_prompt.hpp"
#include "core/session/tunnel_slot.hpp"
#include "core/session/view_link.hpp"
#include "core/session/writer.hpp"
#include "core/tunnel/rdp_status.hpp"
#include "core/view/view_config.hpp"
#include "proto/enums.hpp"

namespace orvane::core {

using SessionClock = std::chrono::steady_clock;

namespace session_phase {
// Nothing yet: pair_start, pair_qr, hello and wake are taken.
struct Idle {};
// One pairing attempt in progress.
struct Pairing {
  std::unique_ptr<PairingPrompt> prompt;
};
// The phone proved itself; there is no way back.
struct Authenticated {};
}  // namespace session_phase

using SessionPhase = std::variant<session_phase::Idle, session_phase::Pairing, session_phase::Authenticated>;

// What a handler tells the loop.
enum class Step { go_on, end };

// The session's one deadline. A watcher task sleeps until it and reports when it has passed, so
// renewing it (on every message of an authenticated phone) costs no timer work; only a deadline
// moved earlier wakes the watcher to sleep again until the new one.
class SessionDeadline {
 public:
  struct Passed {};

  SessionDeadline(const boost::asio::any_io_executor& executor, SessionClock::time_point first);

  SessionClock::time_point at() const { return at_; }
  // Replaces the deadline (never extended in place).
  void set(SessionClock::time_point at);
  bool passed() const { return SessionClock::now() >= at_; }

  // The watcher: run it as a task of the session's strand while the session runs; it ends when
  // aborted. The session waits on passed_events() for its reports.
  boost::asio::awaitable<void> watch();
  async::QueueReceiver<Passed>& passed_events() { return passed_rx_; }

 private:
  SessionDeadline(const boost::asio::any_io_executor& executor, SessionClock::time_point first,
                  std::pair<async::QueueSender<Passed>, async::QueueReceiver<Passed>> queue);

  SessionClock::time_point at_;
  // What the watcher's timer is set to while it sleeps.
  SessionClock::time_point armed_;
  bool sleeping_ = false;
  bool rearm_ = false;
  boost::asio::steady_timer timer_;
  async::QueueSender<Passed> passed_tx_;
  async::QueueReceiver<Passed> passed_rx_;
};

struct Session {
  // Made when the WebSocket has opened; `deadline_at` is the one taken at the task's start.
  Session(std::shared_ptr<ServerState> server_state, boost::asio::any_io_executor session_executor,
          PreauthSlot admission_slot, std::uint64_t number, bool is_relayed, std::optional<ViewLimits> limits,
          SessionSenders writer_inputs, RelayKeyReceiver relay_key_watch,
          async::WatchReceiver<RdpStatus> rdp_status_watch, async::WatchReceiver<bool> shutdown_watch,
          SessionClock::time_point deadline_at);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- Given at the start ---
  const std::shared_ptr<ServerState> server;
  // The session's strand; its reader, writer and view tasks run on strands made from it.
  const boost::asio::any_io_executor executor;
  const std::uint64_t connection_number;
  const bool relayed;
  // The relay's limits for the screen view of a relayed session; none on the local network.
  const std::optional<ViewLimits> view_limits;
  // Held until the session authenticates or ends.
  std::optional<PreauthSlot> admission;

  // --- Phase and deadline ---
  SessionPhase phase;
  // The phone's deviceId once authenticated.
  std::optional<std::string> device_id;
  SessionDeadline deadline;
  // When the WebSocket opened, and again when a pairing attempt starts.
  SessionClock::time_point pairing_start;
  // The user's pairing decision while it is awaited; released, it stops asking.
  std::optional<PairingDecision> decision;

  // --- Sending ---
  SessionSenders senders;
  // A sending end handed to set_active_phone, through which the service ends this session.
  ByeChannel bye;

  // --- Screen view ---
  // Each view task gets a queue of its own, of which the session keeps a sender too, so the queue
  // never closes while the session waits on it. Stopping or replacing the task replaces the queue:
  // what the old task still had queued, or sends later, is dropped with it. The generation counts
  // the replacements, so an event taken from an old queue in the same round is let go as well.
  ViewEventQueue view_events;
  std::uint64_t view_generation = 0;
  std::optional<ViewHandle> view;
  // The instant of the phone's last input message; each view task gets a receiver.
  async::WatchSender<SessionClock::time_point> last_input;

  // --- Input ---
  // What the phone holds down through the InputSink. The end of the session releases it first
  // thing; a tunnel that opens releases it too (held_input.release()).
  HeldInputGuard held_input;

  // --- Remote Desktop ---
  TunnelSlot tunnel;
  Outbox outbox;
  // None until the first rdp notice.
  std::optional<proto::RdpAvailability> last_rdp_sent;

  // --- Watches, each with its own last-seen version ---
  RelayKeyReceiver relay_key;
  async::WatchReceiver<RdpStatus> rdp_status;
  async::WatchReceiver<bool> shutdown;
  bool relay_key_open = true;
  bool rdp_status_open = true;
  bool shutdown_open = true;

  bool authenticated() const { return std::holds_alternative<session_phase::Authenticated>(phase); }
  // After authentication every text and every accepted tunnel frame renews the deadline.
  void renew_idle_deadline() { deadline.set(SessionClock::now() + server->config.idle_timeout); }
  void set_preauth_deadline() { deadline.set(SessionClock::now() + server->config.preauth_timeout); }
};

}  // namespace orvane::core
