#pragma once
// Whether a new phone may try to pair right now: the pairing window (a span of time in which a
// six-digit-code `pair_start` is accepted), the one-time key of the current QR offer with its
// expiry, the single attempt that may run at a time, and the failed attempts that lead to a
// lock-out. One instance per running service, shared (std::shared_ptr) between the service
// handle and every session; each operation is atomic under one mutex that is never held across
// a wait or a call elsewhere.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "proto/pair_link.hpp"

namespace orvane::core {

using OfferKey = std::array<std::uint8_t, 16>;
using CertFingerprint = std::array<std::uint8_t, 32>;

// Why the pairing state refuses a pairing request. The session answers Busy with pair_denied
// "busy", Closed with pair_denied "closed" and LockedOut with error "rate_limited".
enum class PairRefusal {
  Busy,       // another attempt is in progress
  LockedOut,  // too many failures recently
  Closed,     // no open window, no valid offer, or a wrong key
};

std::string_view to_string(PairRefusal refusal);

class PairingState {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  // The monotonic clock; injected so tests can step time.
  using Clock = std::function<Instant()>;

  static constexpr Duration default_lockout_span = std::chrono::seconds(600);

  // `lockout_span` is both the span in which failures are counted and the length of a
  // lock-out; the service passes its `pairing_lockout` setting.
  explicit PairingState(Duration lockout_span = default_lockout_span, Clock clock = {});

  PairingState(const PairingState&) = delete;
  PairingState& operator=(const PairingState&) = delete;

  // Opens (or replaces) the pairing window until now + duration.
  void open_pairing_window(Duration duration);

  // Draws a new one-time key, valid until now + duration, and opens the window for the same
  // time. Replaces an earlier offer.
  OfferKey start_offer(Duration duration);

  // Drops the offer and closes the window.
  void clear_offer();

  // Drops the offer and closes the window only when `key` is the current offer's key, so a
  // closure of an older offer cannot withdraw a newer one.
  void end_offer(const OfferKey& key);

  // Whether a pairing attempt is in progress.
  bool is_registering() const;

  // Starts an attempt of the six-digit-code way. `no_phone_paired` lets it through without an
  // open window.
  std::expected<void, PairRefusal> begin_pairing_attempt(bool no_phone_paired);

  // Starts an attempt of the QR way when `key` is the current offer's key (compared in
  // constant time). The key is good for one attempt; a wrong key counts as a failure and keeps
  // the offer.
  std::expected<void, PairRefusal> verify_offer_key(const OfferKey& key);

  // Ends the attempt that begin_pairing_attempt or verify_offer_key started; called exactly
  // once per started attempt. Success closes the window and drops the offer; a failure is
  // counted towards the lock-out.
  void end_pairing_attempt(bool succeeded);

 private:
  void note_failed_attempt(Instant now);  // with the lock held
  bool locked_out(Instant now);           // with the lock held; forgets an elapsed lock-out

  const Duration lockout_span_;
  const Clock clock_;

  mutable std::mutex mutex_;
  std::deque<Instant> failures_;  // oldest first
  std::optional<Instant> locked_until_;
  std::optional<Instant> window_until_;
  OfferKey offer_key_{};
  std::optional<Instant> offer_until_;
  bool attempt_active_ = false;
};

// Withdraws one offer when the QR window closes without a completed pairing. Holds a shared
// reference to the pairing state and a copy of the offer's key; calling it (any number of
// times) runs end_offer with that key. A default-made closure does nothing.
class OfferCancel {
 public:
  OfferCancel() = default;
  OfferCancel(std::shared_ptr<PairingState> state, const OfferKey& key);

  void operator()() const;

 private:
  std::shared_ptr<PairingState> state_;
  OfferKey key_{};
};

// The closure for the offer in `link_text` (the PC's own link, parsed again to learn its key);
// one that does nothing when the text does not parse, so the offer then runs until it expires.
OfferCancel offer_cancel_for_link(std::shared_ptr<PairingState> state, std::string_view link_text);

// Starts a new offer on `state` (valid for `duration`, which also opens the pairing window) and
// returns its pairing link: the first four of `addresses` in their order, the listening `port`,
// the certificate `fingerprint`, the new key and the PC `name`. The caller reads the port from
// the running server and the fingerprint from the identity store (under that store's lock,
// never while the pairing state's is held).
std::string make_pairing_offer(PairingState& state, PairingState::Duration duration,
                               std::span<const proto::Ipv4Address> addresses, std::uint16_t port,
                               const CertFingerprint& fingerprint, std::string_view name);

}  // namespace orvane::core
