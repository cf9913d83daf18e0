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

Step refuse_open(Session& session, std::uint64_t id, proto::TunnelRefusal reason) {
  return reply(session, proto::RdpState{id, proto::TunnelState::Refused, reason});
}

// A ready rdp_open: the probe runs and its outcome comes as a tunnel event.
Step rdp_open(Session& session, const proto::RdpOpen& request) {
  // An ended tunnel still in the slot is let go first; its record closes its access entry.
  if (take_finished(session.tunnel)) session.outbox.detach();
  if (auto refused = check_rdp_open(*session.server, session.tunnel, request.id, session.executor)) {
    return refuse_open(session, request.id, *refused);
  }
  return Step::go_on;
}

// Stops what the slot holds; the phone learns of a tunnel that was still being opened.
Step stop_tunnel(Session& session, std::uint8_t value, proto::TunnelRefusal reason) {
  const TunnelClosed closed = close_tunnel(session.tunnel, value);
  session.outbox.detach();
  switch (closed.kind) {
    case TunnelClosed::Kind::was_probing:
    case TunnelClosed::Kind::closed_before_open:
      return refuse_open(session, closed.id, reason);
    case TunnelClosed::Kind::none:
    case TunnelClosed::Kind::was_open:
      break;
  }
  return Step::go_on;
}

Step rdp_close(Session& session) { return stop_tunnel(session, cancel_close, proto::TunnelRefusal::Failed); }

// The probe connected: the view gives way, then the tunnel starts with its access entry.
Step tunnel_connected(Session& session, std::uint64_t id, asio::ip::tcp::socket connection) {
  if (session.view) {
    end_view(session);
    clear_view_frame(session.senders);
    if (reply(session, proto::ViewState{std::nullopt, proto::ViewStreamState::Stopped}) == Step::end) return Step::end;
  }
  // Keys the phone held down are let go: its input is ignored from now on.
  session.held_input.release();

  ServerState& server = *session.server;
  std::optional<std::uint64_t> entry_id;
  std::string name;
  if (session.device_id) {
    name = paired_phone_name(server, *session.device_id);
    if (server.rdp_log) entry_id = server.rdp_log->start_entry(name, session.relayed, server.clock());
  }
  auto record = std::make_shared<TunnelRecord>(session.server, session.device_id, session.relayed, entry_id);
  auto inbound = start_rdp_tunnel(server, session.tunnel, id, std::move(connection), session.senders.binary_queue,
                                  record, session.executor);
  if (!inbound) return refuse_open(session, id, proto::TunnelRefusal::Failed);
  session.outbox.attach(std::move(*inbound));
  // Published while the session holds the record, so it comes before the tunnel's end.
  if (session.device_id) publish_event(server, RdpTunnelOpened{*session.device_id, name, session.relayed});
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
  return stop_tunnel(session, cancel_status_change, refusal_for(availability));
}

Step handle_tunnel_event(Session& session, TunnelEvent event) {
  auto report = accept_tunnel_event(session.tunnel, std::move(event));
  if (!report) return Step::go_on;  // of a probe or tunnel already let go
  if (auto* probe = std::get_if<TunnelEvent::ProbeDone>(&report->event.what)) {
    if (!probe->connection) return refuse_open(session, report->id, proto::TunnelRefusal::Failed);
    return tunnel_connected(session, report->id, std::move(*probe->connection));
  }
  // The tunnel ended: the slot let go of its record.
  session.outbox.detach();
  return Step::go_on;
}

void end_tunnel(Session& session) {
  (void)close_tunnel(session.tunnel, cancel_close);
  session.outbox.detach();
}

}  // namespace orvane::core
