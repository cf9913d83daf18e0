#pragma once
// Pairing inside a session on the local network: code pairing (pair_start, pair_reveal,
// pair_entered) and QR pairing (pair_qr), the Pairing phase and the user's decision. A relayed
// session never gets here: dispatch refuses its pairing requests.
//
// Code pairing: pair_start -> pair_challenge; pair_reveal (the commitment must match) -> the
// six-digit code shown on the PC; pair_entered (not sooner than min_entry_time after showing) ->
// the user's decision. QR pairing: pair_qr with the current offer's one-time key -> the user's
// decision against the four-digit check code. An allowed phone is committed (pair_ok) and the
// session is authenticated; every other end of an attempt counts as a failure towards the
// lock-out and sends the session back to Idle with a fresh pre-authentication deadline.

#include <boost/asio/awaitable.hpp>

#include "core/session/session_state.hpp"
#include "proto/message.hpp"

namespace orvane::core {

// pair_start or pair_qr in phase Idle, on the local network.
Step handle_pair_start(Session& session, const proto::PairStart& request);
Step handle_pair_qr(Session& session, const proto::PairQr& request);

// Any message while the session is Pairing.
boost::asio::awaitable<Step> handle_pairing_message(Session& session, const proto::Message& message);

// The user's answer to the pending decision (false also when the question failed).
boost::asio::awaitable<Step> handle_pairing_decision(Session& session, bool allowed);

}  // namespace orvane::core
