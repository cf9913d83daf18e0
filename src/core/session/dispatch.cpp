#include "core/session/dispatch.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "core/identity/devices.hpp"
#include "core/session/pairing_exchange.hpp"
#include "core/session/request_ids.hpp"
#include "core/session/requests.hpp"
#include "core/session/welcome.hpp"
#include "proto/frames.hpp"

namespace orvane::core {
namespace asio = boost::asio;
using proto::ErrorCode;

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

Step refuse(Session& session, std::optional<std::uint64_t> id, ErrorCode code) {
  return reply(session, proto::Error{id, code});
}

// Outside access is on for a relayed session (always "on" for a local one).
bool outside_access_on(Session& session) { return !session.relayed || session.relay_key.current().enabled(); }

asio::awaitable<Step> dispatch_idle(Session& session, const proto::Message& message) {
  if (const auto* start = std::get_if<proto::PairStart>(&message)) {
    if (session.relayed) {
      record_event_by_device_id(*session.server, std::nullopt, "pairing");
      co_return refuse(session, start->id, ErrorCode::Unauthorized);
    }
    co_return handle_pair_start(session, *start);
  }
  if (const auto* qr = std::get_if<proto::PairQr>(&message)) {
    if (session.relayed) {
      record_event_by_device_id(*session.server, std::nullopt, "pairing");
      co_return refuse(session, qr->id, ErrorCode::Unauthorized);
    }
    co_return handle_pair_qr(session, *qr);
  }
  if (const auto* hello = std::get_if<proto::Hello>(&message)) {
    if (!outside_access_on(session)) co_return Step::end;
    auto phone = session_welcome(session, *hello);
    // A refused hello closes the connection once its error reply is queued.
    if (!phone) co_return Step::end;
    co_return become_authenticated(session, std::move(phone->device_id));
  }
  if (const auto* wake = std::get_if<proto::Wake>(&message)) {
    if (outside_access_on(session)) co_await handle_wake(session, *wake);
    co_return Step::end;
  }
  if (std::holds_alternative<proto::PairReveal>(message) || std::holds_alternative<proto::PairEntered>(message) ||
      std::holds_alternative<proto::PairAbort>(message)) {
    // No attempt in progress.
    co_return refuse(session, message_request_id(message), ErrorCode::BadRequest);
  }
  co_return refuse(session, message_request_id(message), ErrorCode::Unauthorized);
}

}  // namespace

Step reply(Session& session, proto::Message message) {
  return queue_owned_message(session.senders.text_queue, std::move(message)) ? Step::end : Step::go_on;
}

void queue_bye(Session& session, proto::ByeReason reason) {
  queue_message(session.senders.text_queue, proto::Bye{reason});
}

asio::awaitable<Step> handle_read(Session& session, ReadOutcome outcome, std::span<const std::uint8_t> bytes) {
  switch (outcome) {
    case ReadOutcome::text:
      co_return co_await handle_text(session, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    case ReadOutcome::binary:
      co_return handle_binary(session, bytes);
    case ReadOutcome::too_large:
      queue_message(session.senders.text_queue, proto::Error{std::nullopt, ErrorCode::TooLarge});
      co_return Step::end;
    case ReadOutcome::closed:
    case ReadOutcome::failed:
      break;
  }
  co_return Step::end;
}

asio::awaitable<Step> handle_text(Session& session, std::string_view text) {
  if (text.size() > max_text_message) {
    queue_message(session.senders.text_queue, proto::Error{std::nullopt, ErrorCode::TooLarge});
    co_return Step::end;
  }
  // Before decoding: any text of an authenticated phone keeps the session alive.
  if (session.authenticated()) session.renew_idle_deadline();

  auto decoded = proto::decode_message(text);
  if (!decoded) {
    if (std::holds_alternative<proto::Malformed>(decoded.error())) {
      co_return refuse(session, std::nullopt, ErrorCode::BadRequest);
    }
    co_return refuse(session, json_request_id(text),
                     session.authenticated() ? ErrorCode::Unsupported : ErrorCode::Unauthorized);
  }
  co_return co_await dispatch_message(session, *decoded);
}

Step handle_binary(Session& session, std::span<const std::uint8_t> bytes) {
  if (session.authenticated()) {
    if (auto payload = proto::parse_tunnel_frame(bytes)) {
      session.outbox.push(std::vector<std::uint8_t>(payload->begin(), payload->end()));
      session.renew_idle_deadline();
      return Step::go_on;
    }
  }
  return refuse(session, std::nullopt, ErrorCode::BadRequest);
}

asio::awaitable<Step> dispatch_message(Session& session, const proto::Message& message) {
  if (session.authenticated()) co_return co_await handle_authenticated_request(session, message);
  if (std::holds_alternative<session_phase::Pairing>(session.phase)) {
    co_return co_await handle_pairing_message(session, message);
  }
  co_return co_await dispatch_idle(session, message);
}

Step become_authenticated(Session& session, std::string device_id) {
  session.device_id = std::move(device_id);
  // Replacing the phase releases a pairing prompt still held; the commit has marked it done.
  session.phase = session_phase::Authenticated{};
  session.decision.reset();
  // No longer counts against the limits on connections that wait to authenticate.
  session.admission.reset();
  session.renew_idle_deadline();

  const RelayKeyState key = session.relay_key.borrow_and_update();
  if (session.relayed && !key.enabled()) {
    queue_bye(session, proto::ByeReason::Shutdown);
    return Step::end;
  }
  if (reply(session, relay_notice(key)) == Step::end) return Step::end;
  const proto::Rdp rdp = rdp_notice(session.rdp_status);
  session.last_rdp_sent = rdp.state;
  return reply(session, rdp);
}

Step handle_relay_key_changed(Session& session) {
  const RelayKeyState key = session.relay_key.borrow_and_update();
  if (session.relayed && !key.enabled()) {
    if (session.authenticated()) queue_bye(session, proto::ByeReason::Shutdown);
    return Step::end;
  }
  if (!session.authenticated()) return Step::go_on;
  bool still_paired = false;
  if (session.device_id && session.server->identity) {
    auto lock = session.server->identity->lock();
    still_paired = has_device(*session.server->identity, *session.device_id);
  }
  if (!still_paired) {
    queue_bye(session, proto::ByeReason::Unpaired);
    return Step::end;
  }
  return reply(session, relay_notice(key));
}

Step handle_rdp_status_changed(Session& session) {
  const RdpStatus status = session.rdp_status.borrow_and_update();
  if (session.authenticated() && session.last_rdp_sent != status.state) {
    if (reply(session, proto::Rdp{status.state}) == Step::end) return Step::end;
    session.last_rdp_sent = status.state;
  }
  if (status.state != proto::RdpAvailability::Ready) return stop_tunnel_for_availability(session, status.state);
  return Step::go_on;
}

Step handle_view_event(Session& session, ViewEvent event) {
  return std::visit(Overloaded{
                        [&](view_event::Frame& frame) {
                          return store_view_frame(session.senders, std::move(frame.frame)) ? Step::go_on : Step::end;
                        },
                        [&](view_event::State& state) {
                          clear_view_frame(session.senders);
                          return reply(session, proto::ViewState{state.id, state.state});
                        },
                        [&](view_event::Ended&) {
                          clear_view_frame(session.senders);
                          end_view(session);
                          return Step::go_on;
                        },
                    },
                    event);
}

Step handle_deadline(Session& session) {
  if (!session.deadline.passed()) return Step::go_on;
  if (auto* pairing = std::get_if<session_phase::Pairing>(&session.phase)) {
    const std::uint64_t latest = pairing->prompt ? pairing->prompt->latest_id : 0;
    queue_message(session.senders.text_queue, proto::PairDenied{latest, proto::DenyReason::Timeout});
  } else if (session.authenticated()) {
    queue_bye(session, proto::ByeReason::Timeout);
  }
  return Step::end;
}

void end_view(Session& session) {
  const bool was_running = stop_view_task(session.view);
  if (!was_running) return;
  renew_view_events(session);
  if (session.device_id) publish_event(*session.server, ViewClosed{*session.device_id});
}

void renew_view_events(Session& session) {
  session.view_events = make_view_event_queue();
  ++session.view_generation;
}

}  // namespace orvane::core
