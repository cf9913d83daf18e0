#pragma once
// What a session does with each of its events: the phone's messages (size and kind rules,
// decoding, dispatch by phase), the relay-key and Remote Desktop watches, the view task's events,
// the deadline, the stop signal and the bye channel. Each handler runs inside the session task
// and tells the loop whether the session goes on.
//
// Where the later features plug in:
//   pairing_exchange.cpp  pair_start / pair_qr on the local network, the Pairing phase, the decision
//   requests.cpp          the authenticated requests: input and power, the screen view, the tunnel
//   tunnel_slot.hpp       the tunnel's state and the events its tasks report
// A relayed session is the same task with `relayed` set; its differences are tests of that flag.

#include <cstdint>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/session/phone_connection.hpp"
#include "core/session/session_state.hpp"
#include "proto/message.hpp"

namespace orvane::core {

// Texts longer than this are refused before they are parsed.
inline constexpr std::size_t max_text_message = 65'536;

// Queues `message` as a reply; Step::end when it does not fit (the session then ends).
Step reply(Session& session, proto::Message message);

// The last message before the session ends (dropped when it does not fit).
void queue_bye(Session& session, proto::ByeReason reason);

// One read of the phone's WebSocket, with the message's bytes.
boost::asio::awaitable<Step> handle_read(Session& session, ReadOutcome outcome, std::span<const std::uint8_t> bytes);

// A text message of the phone (any size: the size rule is applied here).
boost::asio::awaitable<Step> handle_text(Session& session, std::string_view text);
// A binary message of the phone.
Step handle_binary(Session& session, std::span<const std::uint8_t> bytes);

// A decoded message, by phase.
boost::asio::awaitable<Step> dispatch_message(Session& session, const proto::Message& message);

// Entering Authenticated once welcome (or pair_ok) is queued and the session is the connected
// phone: keeps the deviceId, gives the admission place back, sets the idle deadline and queues
// the relay and rdp notices (a relayed session whose outside access is off gets bye "shutdown").
Step become_authenticated(Session& session, std::string device_id);

// The relay-key watch changed (its new value is read here).
Step handle_relay_key_changed(Session& session);
// The Remote Desktop status watch changed.
Step handle_rdp_status_changed(Session& session);
Step handle_view_event(Session& session, ViewEvent event);
// The deadline timer fired; a deadline renewed meanwhile lets the session go on.
Step handle_deadline(Session& session);

// Stops the view task when one runs and tells the service (ViewClosed) when the phone is known.
void end_view(Session& session);
// A fresh view-events queue: nothing of an earlier view task reaches the session any more.
void renew_view_events(Session& session);

}  // namespace orvane::core
