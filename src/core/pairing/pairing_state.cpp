#include "core/pairing/pairing_state.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "proto/codes.hpp"

namespace orvane::core {
namespace {

using Instant = PairingState::Instant;
using Duration = PairingState::Duration;

// now + duration, held at the clock's ends instead of overflowing.
Instant deadline(Instant now, Duration duration) {
  if (duration > Duration::zero() && now > Instant::max() - duration) return Instant::max();
  if (duration < Duration::zero() && now < Instant::min() - duration) return Instant::min();
  return now + duration;
}

bool before(Instant now, const std::optional<Instant>& until) { return until && now < *until; }

}  // namespace

std::string_view to_string(PairRefusal refusal) {
  switch (refusal) {
    case PairRefusal::Busy: return "busy";
    case PairRefusal::LockedOut: return "locked_out";
    case PairRefusal::Closed: return "closed";
  }
  return "closed";
}

PairingState::PairingState(Duration lockout_span, Clock clock)
    : lockout_span_(lockout_span),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void PairingState::open_pairing_window(Duration duration) {
  const Instant now = clock_();
  std::lock_guard lock(mutex_);
  window_until_ = deadline(now, duration);
}

OfferKey PairingState::start_offer(Duration duration) {
  const OfferKey key = proto::random_16();  // drawn before the lock
  const Instant now = clock_();
  std::lock_guard lock(mutex_);
  offer_key_ = key;
  offer_until_ = deadline(now, duration);
  window_until_ = offer_until_;
  return key;
}

void PairingState::clear_offer() {
  std::lock_guard lock(mutex_);
  offer_until_.reset();
  window_until_.reset();
}

void PairingState::end_offer(const OfferKey& key) {
  std::lock_guard lock(mutex_);
  if (!offer_until_ || CRYPTO_memcmp(offer_key_.data(), key.data(), key.size()) != 0) return;
  offer_until_.reset();
  window_until_.reset();
}

bool PairingState::is_registering() const {
  std::lock_guard lock(mutex_);
  return attempt_active_;
}

bool PairingState::locked_out(Instant now) {
  if (before(now, locked_until_)) return true;
  locked_until_.reset();
  return false;
}

std::expected<void, PairRefusal> PairingState::begin_pairing_attempt(bool no_phone_paired) {
  const Instant now = clock_();
  std::lock_guard lock(mutex_);
  if (!no_phone_paired && !before(now, window_until_)) return std::unexpected(PairRefusal::Closed);
  if (locked_out(now)) return std::unexpected(PairRefusal::LockedOut);
  if (attempt_active_) return std::unexpected(PairRefusal::Busy);
  attempt_active_ = true;
  return {};
}

std::expected<void, PairRefusal> PairingState::verify_offer_key(const OfferKey& key) {
  const Instant now = clock_();
  std::lock_guard lock(mutex_);
  if (!offer_until_) return std::unexpected(PairRefusal::Closed);
  if (!(now < *offer_until_)) {
    offer_until_.reset();
    return std::unexpected(PairRefusal::Closed);
  }
  if (locked_out(now)) return std::unexpected(PairRefusal::LockedOut);
  if (attempt_active_) return std::unexpected(PairRefusal::Busy);
  if (CRYPTO_memcmp(offer_key_.data(), key.data(), key.size()) != 0) {
    note_failed_attempt(now);
    return std::unexpected(PairRefusal::Closed);
  }
  offer_until_.reset();  // one attempt per key
  attempt_active_ = true;
  return {};
}

void PairingState::end_pairing_attempt(bool succeeded) {
  const Instant now = clock_();
  std::lock_guard lock(mutex_);
  attempt_active_ = false;
  if (succeeded) {
    // A phone that has just paired closes the way for others.
    window_until_.reset();
    offer_until_.reset();
  } else {
    note_failed_attempt(now);
  }
}

void PairingState::note_failed_attempt(Instant now) {
  // An entry exactly lockout_span old still counts.
  while (!failures_.empty() && now - failures_.front() > lockout_span_) failures_.pop_front();
  failures_.push_back(now);
  if (failures_.size() > 4) {
    failures_.clear();
    locked_until_ = deadline(now, lockout_span_);
  }
}

OfferCancel::OfferCancel(std::shared_ptr<PairingState> state, const OfferKey& key)
    : state_(std::move(state)), key_(key) {}

void OfferCancel::operator()() const {
  if (state_) state_->end_offer(key_);
}

OfferCancel offer_cancel_for_link(std::shared_ptr<PairingState> state, std::string_view link_text) {
  auto link = proto::parse_pair_link(link_text);
  if (!link) return {};
  return OfferCancel(std::move(state), link->key);
}

std::string make_pairing_offer(PairingState& state, PairingState::Duration duration,
                               std::span<const proto::Ipv4Address> addresses, std::uint16_t port,
                               const CertFingerprint& fingerprint, std::string_view name) {
  proto::PairLink link;
  link.key = state.start_offer(duration);
  link.hosts.assign(addresses.begin(),
                    addresses.begin() + std::min(addresses.size(), proto::pair_link_max_hosts));
  link.port = port;
  link.fingerprint = fingerprint;
  link.name = std::string(name);
  return proto::build_pair_link(link);
}

}  // namespace orvane::core
