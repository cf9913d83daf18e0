#include "core/session/requests.hpp"

#include <variant>

#include "core/identity/settings.hpp"
#include "core/session/dispatch.hpp"
#include "core/session/input_dispatch.hpp"
#include "core/session/request_ids.hpp"

namespace orvane::core {
namespace asio = boost::asio;
using proto::ErrorCode;

namespace {

bool is_input(const proto::Message& message) {
  return std::holds_alternative<proto::MouseMove>(message) || std::holds_alternative<proto::MouseButton>(message) ||
         std::holds_alternative<proto::MouseScroll>(message) || std::holds_alternative<proto::Key>(message) ||
         std::holds_alternative<proto::Media>(message) || std::holds_alternative<proto::Text>(message) ||
         std::holds_alternative<proto::OpenApp>(message);
}

bool screen_view_allowed(ServerState& server) {
  if (!server.identity) return false;
  auto lock = server.identity->lock();
  return read_settings(*server.identity).allow_screen_view;
}

// Starts the view task for `request` and keeps its handle in the session.
bool begin_view(Session& session, const ViewRequest& request, std::uint64_t id) {
  const auto& server = session.server;
  renew_view_events(session);
  session.view = start_view_task(session.executor, request,
                                 ViewTaskInputs{server->config.screen_source, session.view_events.sender,
                                                [server] { return screen_view_allowed(*server); }, id,
                                                view_config_for(server->config.view_defaults, session.relayed,
                                                                session.view_limits),
                                                session.last_input.subscribe(), server->blocking_pool});
  return true;
}

Step view_start(Session& session, const proto::ViewStart& start) {
  if (!session.server->config.screen_source) return reply(session, proto::Error{start.id, ErrorCode::Unsupported});
  if (session.tunnel.open()) return reply(session, proto::ViewState{start.id, proto::ViewStreamState::Unavailable});
  if (!screen_view_allowed(*session.server)) {
    return reply(session, proto::ViewState{start.id, proto::ViewStreamState::Denied});
  }
  const bool was_running = stop_view_task(session.view);
  const ViewRequest request = clamp_view_request(start.width, start.height, start.zoom, start.cursor_min);
  if (!begin_view(session, request, start.id)) {
    if (was_running && session.device_id) publish_event(*session.server, ViewClosed{*session.device_id});
    return reply(session, proto::Error{start.id, ErrorCode::Unsupported});
  }
  // The view task reports its state itself; a replaced view is no new one for the service.
  if (!was_running && session.device_id) publish_event(*session.server, ViewOpened{*session.device_id});
  return Step::go_on;
}

Step view_stop(Session& session, const proto::ViewStop& stop) {
  end_view(session);
  clear_view_frame(session.senders);
  return reply(session, proto::ViewState{stop.id, proto::ViewStreamState::Stopped});
}

// Input messages: the last-input instant first (the view paces itself by it), then the sink,
// inline on the session's strand. No reply unless there is no sink.
Step input(Session& session, const proto::Message& message) {
  session.last_input.send(SessionClock::now());
  const auto& sink = session.server->config.input_sink;
  if (!sink) return reply(session, proto::Error{std::nullopt, ErrorCode::Unsupported});
  if (session.tunnel.open()) return Step::go_on;
  dispatch_input(*sink, message);
  session.held_input.note(message);
  return Step::go_on;
}

// power_ok goes out before the handler runs, so the phone has its answer before the PC locks or
// sleeps. The handler runs even when the answer found no room; the session then ends.
Step power(Session& session, const proto::Power& request) {
  const auto& handler = session.server->config.power_handler;
  const auto action = parse_power_action(request.action);
  if (!handler || !action) return reply(session, proto::Error{request.id, ErrorCode::Unsupported});
  const std::string name = paired_phone_name(*session.server, session.device_id.value_or(std::string()));
  if (session.relayed) record_action(*session.server, session.connection_number, power_action_name(*action));
  const Step step = reply(session, proto::PowerOk{request.id});
  handler->handle_power_request(*action, name);
  return step;
}

proto::TunnelRefusal refusal_for(proto::RdpAvailability availability) {
  switch (availability) {
    case proto::RdpAvailability::Off: return proto::TunnelRefusal::Off;
    case proto::RdpAvailability::Unsupported: return proto::TunnelRefusal::Unsupported;
    case proto::RdpAvailability::Disabled: return proto::TunnelRefusal::Disabled;
    case proto::RdpAvailability::Ready: break;
  }
  return proto::TunnelRefusal::Failed;
}

// The tunnel is not built yet: Remote Desktop that is not ready refuses with its own reason, a
// ready one as an open that failed.
Step rdp_open(Session& session, const proto::RdpOpen& request) {
  const auto availability = session.rdp_status.current().state;
  return reply(session, proto::RdpState{request.id, proto::TunnelState::Refused, refusal_for(availability)});
}

Step rdp_close(Session& session) {
  // Nothing can be open yet.
  session.outbox.detach();
  return Step::go_on;
}

}  // namespace

asio::awaitable<Step> handle_authenticated_request(Session& session, const proto::Message& message) {
  if (const auto* ping = std::get_if<proto::Ping>(&message)) co_return reply(session, proto::Pong{ping->id});
  if (const auto* start = std::get_if<proto::ViewStart>(&message)) co_return view_start(session, *start);
  if (const auto* stop = std::get_if<proto::ViewStop>(&message)) co_return view_stop(session, *stop);
  if (is_input(message)) co_return input(session, message);
  if (const auto* open = std::get_if<proto::RdpOpen>(&message)) co_return rdp_open(session, *open);
  if (std::holds_alternative<proto::RdpClose>(message)) co_return rdp_close(session);
  if (const auto* request = std::get_if<proto::Power>(&message)) co_return power(session, *request);
  co_return reply(session, proto::Error{message_request_id(message), ErrorCode::Unsupported});
}

Step stop_tunnel_for_availability(Session& session, proto::RdpAvailability availability) {
  (void)availability;
  session.outbox.detach();
  return Step::go_on;
}

Step handle_tunnel_event(Session& session, TunnelEvent event) {
  (void)session;
  (void)event;
  return Step::go_on;
}

void end_tunnel(Session& session) { session.outbox.detach(); }

}  // namespace orvane::core
