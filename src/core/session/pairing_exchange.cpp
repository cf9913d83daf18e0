#include "core/session/pairing_exchange.hpp"

#include <memory>
#include <utility>

#include "core/identity/identity_store.hpp"
#include "core/session/dispatch.hpp"
#include "core/session/pairing_prompt.hpp"
#include "core/session/request_ids.hpp"
#include "proto/codes.hpp"

namespace orvane::core {
namespace asio = boost::asio;
using proto::DenyReason;
using proto::ErrorCode;

namespace {

// The refusal of the pairing state as the phone hears it.
Step refuse_attempt(Session& session, std::uint64_t id, PairRefusal refusal) {
  switch (refusal) {
    case PairRefusal::Busy: return reply(session, proto::PairDenied{id, DenyReason::Busy});
    case PairRefusal::LockedOut: return reply(session, proto::Error{id, ErrorCode::RateLimited});
    case PairRefusal::Closed: break;
  }
  return reply(session, proto::PairDenied{id, DenyReason::Closed});
}

bool no_phone_paired(ServerState& server) {
  auto lock = server.identity->lock();
  return server.identity->devices.empty();
}

proto::Bytes32 fingerprint_of(ServerState& server) {
  auto lock = server.identity->lock();
  return certificate_fingerprint(*server.identity);
}

PairingPrompt* current_prompt(Session& session) {
  auto* pairing = std::get_if<session_phase::Pairing>(&session.phase);
  return pairing ? pairing->prompt.get() : nullptr;
}

// The attempt ends without success: the prompt and any pending decision are released (a failed
// attempt, the pairing window closed) and the session waits again as before authentication.
void end_attempt(Session& session) {
  session.decision.reset();
  session.phase = session_phase::Idle{};
  session.set_preauth_deadline();
}

Step deny(Session& session, std::uint64_t id) {
  end_attempt(session);
  return reply(session, proto::PairDenied{id, DenyReason::Rejected});
}

Step out_of_turn(Session& session, const proto::Message& message) {
  return reply(session, proto::Error{message_request_id(message), ErrorCode::BadRequest});
}

Step handle_reveal(Session& session, PairingPrompt& prompt, const proto::PairReveal& reveal) {
  const auto& challenge = std::get<prompt_phase::ChallengeSent>(prompt.phase);
  const auto phone_nonce = check_reveal(proto::decode_b64url_32(reveal.phone_nonce), challenge.commitment);
  if (!phone_nonce) return deny(session, reveal.id);
  const proto::Bytes32 server_nonce = challenge.server_nonce;
  show_prompt(prompt, proto::compute_sas_code(fingerprint_of(*session.server), *phone_nonce, server_nonce));
  session.deadline.set(session.pairing_start + session.server->config.confirm_window);
  return Step::go_on;
}

Step handle_entered(Session& session, PairingPrompt& prompt, const proto::PairEntered& entered) {
  // Sooner than anyone can read and type six digits: a guess.
  if (prompt_elapsed(prompt) < session.server->config.min_entry_time) return deny(session, entered.id);
  prompt.phase = prompt_phase::AwaitingDecision{entered.id};
  session.decision.reset();
  session.decision.emplace(session.executor, prompt);
  return Step::go_on;
}

}  // namespace

Step handle_pair_start(Session& session, const proto::PairStart& request) {
  const auto commitment = proto::decode_b64url_32(request.commit);
  if (!commitment) return reply(session, proto::Error{request.id, ErrorCode::BadRequest});
  ServerState& server = *session.server;
  if (auto started = server.pairing_state->begin_pairing_attempt(no_phone_paired(server)); !started) {
    return refuse_attempt(session, request.id, started.error());
  }
  const proto::Bytes32 server_nonce = proto::random_32();
  session.phase = session_phase::Pairing{std::make_unique<PairingPrompt>(
      sanitize_phone_name(request.device_name), session.server, request.platform, request.id, *commitment,
      server_nonce)};
  session.pairing_start = SessionClock::now();
  session.deadline.set(session.pairing_start + server.config.reveal_timeout);
  return reply(session, proto::PairChallenge{request.id, proto::encode_b64url(server_nonce)});
}

Step handle_pair_qr(Session& session, const proto::PairQr& request) {
  const auto secret = proto::decode_b64url_16(request.secret);
  const auto nonce = proto::decode_b64url_32(request.nonce);
  if (!secret || !nonce) return reply(session, proto::Error{request.id, ErrorCode::BadRequest});
  ServerState& server = *session.server;
  if (auto accepted = server.pairing_state->verify_offer_key(*secret); !accepted) {
    return refuse_attempt(session, request.id, accepted.error());
  }
  auto prompt = std::make_unique<PairingPrompt>(sanitize_phone_name(request.device_name),
                                                proto::compute_qr_check_code(fingerprint_of(server), *secret, *nonce),
                                                session.server, request.platform, request.id);
  session.decision.reset();
  session.decision.emplace(session.executor, *prompt);
  session.phase = session_phase::Pairing{std::move(prompt)};
  session.pairing_start = SessionClock::now();
  session.deadline.set(session.pairing_start + server.config.confirm_window);
  return Step::go_on;
}

asio::awaitable<Step> handle_pairing_message(Session& session, const proto::Message& message) {
  PairingPrompt* prompt = current_prompt(session);
  if (!prompt) co_return out_of_turn(session, message);
  if (const auto id = message_request_id(message)) prompt->latest_id = *id;

  if (std::holds_alternative<proto::PairAbort>(message)) {
    end_attempt(session);
    co_return Step::go_on;
  }
  if (const auto* reveal = std::get_if<proto::PairReveal>(&message);
      reveal && std::holds_alternative<prompt_phase::ChallengeSent>(prompt->phase)) {
    co_return handle_reveal(session, *prompt, *reveal);
  }
  if (const auto* entered = std::get_if<proto::PairEntered>(&message);
      entered && std::holds_alternative<prompt_phase::CodeShown>(prompt->phase)) {
    co_return handle_entered(session, *prompt, *entered);
  }
  co_return out_of_turn(session, message);
}

asio::awaitable<Step> handle_pairing_decision(Session& session, bool allowed) {
  session.decision.reset();
  auto* pairing = std::get_if<session_phase::Pairing>(&session.phase);
  if (!pairing || !pairing->prompt) co_return Step::go_on;
  const auto* waiting = std::get_if<prompt_phase::AwaitingDecision>(&pairing->prompt->phase);
  if (!waiting) co_return Step::go_on;
  const std::uint64_t decision_id = waiting->decision_id;

  if (!allowed) {
    session.phase = session_phase::Idle{};
    if (reply(session, proto::PairDenied{decision_id, DenyReason::Rejected}) == Step::end) co_return Step::end;
    session.set_preauth_deadline();
    co_return Step::go_on;
  }

  auto prompt = std::move(pairing->prompt);
  session.phase = session_phase::Idle{};
  // Made apart from the co_await: g++ 12 destroys owning temporaries inside a co_await twice.
  auto committing = session_pair_commit(std::move(prompt), decision_id, *session.server, session.senders.text_queue,
                                        session.connection_number, session.bye.sender, session.relayed);
  auto device_id = co_await std::move(committing);
  if (!device_id) co_return Step::end;
  co_return become_authenticated(session, std::move(*device_id));
}

}  // namespace orvane::core
