#pragma once
// The requests of an authenticated phone: ping, the screen view, input, power and the Remote
// Desktop tunnel; and the session's side of the view and tunnel tasks.
//
// A tunnel's outcomes come back as tunnel events: the probe connected (the view gives way, the
// tunnel task starts, its access entry opens) or failed, or the tunnel ended.

#include <boost/asio/awaitable.hpp>

#include "core/session/session_state.hpp"
#include "proto/message.hpp"

namespace orvane::core {

boost::asio::awaitable<Step> handle_authenticated_request(Session& session, const proto::Message& message);

// Remote Desktop became not ready (`availability` is off, unsupported or disabled): whatever the
// tunnel slot holds is stopped with that reason.
Step stop_tunnel_for_availability(Session& session, proto::RdpAvailability availability);

// A report of the tunnel's tasks (the port probe finished, the tunnel ended).
Step handle_tunnel_event(Session& session, TunnelEvent event);

// At the session's end: stops what the tunnel slot holds, detaches the Outbox and closes the
// tunnel's access entry.
void end_tunnel(Session& session);

}  // namespace orvane::core
