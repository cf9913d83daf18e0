#include "core/server/admission.hpp"

#include <utility>

#include "core/server/server_state.hpp"

namespace orvane::core {
namespace {

// Outside access is on and a relay key exists (read under the store's lock).
bool outside_access_allowed(const IdentityStore& identity) {
  auto lock = identity.lock();
  return identity.settings.allow_remote && identity.relay_key.has_value();
}

}  // namespace

bool AdmissionTable::try_admit_local(const boost::asio::ip::address& address) {
  std::lock_guard lock(mutex_);
  auto it = per_address_.find(address);
  std::size_t count = it == per_address_.end() ? 0 : it->second;
  if (preauth_count_ >= limits_.preauth_total || count >= limits_.preauth_per_address) return false;
  ++preauth_count_;
  if (it == per_address_.end()) {
    per_address_.emplace(address, 1);
  } else {
    ++it->second;
  }
  return true;
}

bool AdmissionTable::try_admit_relay() {
  std::lock_guard lock(mutex_);
  if (relay_count_ >= limits_.relay_sessions) return false;
  ++relay_count_;
  return true;
}

void AdmissionTable::release_local(const boost::asio::ip::address& address) {
  std::lock_guard lock(mutex_);
  if (preauth_count_ > 0) --preauth_count_;
  auto it = per_address_.find(address);
  if (it == per_address_.end()) return;
  if (it->second <= 1) {
    per_address_.erase(it);
  } else {
    --it->second;
  }
}

void AdmissionTable::release_relay() {
  std::lock_guard lock(mutex_);
  if (relay_count_ > 0) --relay_count_;
}

std::size_t AdmissionTable::preauth_count() const {
  std::lock_guard lock(mutex_);
  return preauth_count_;
}

std::size_t AdmissionTable::relay_count() const {
  std::lock_guard lock(mutex_);
  return relay_count_;
}

std::size_t AdmissionTable::count_for(const boost::asio::ip::address& address) const {
  std::lock_guard lock(mutex_);
  auto it = per_address_.find(address);
  return it == per_address_.end() ? 0 : it->second;
}

std::size_t AdmissionTable::address_count() const {
  std::lock_guard lock(mutex_);
  return per_address_.size();
}

PreauthSlot::PreauthSlot(std::shared_ptr<AdmissionTable> table, Kind kind,
                         std::optional<boost::asio::ip::address> address)
    : table_(std::move(table)), kind_(kind), address_(std::move(address)) {}

PreauthSlot::PreauthSlot(PreauthSlot&& other) noexcept
    : table_(std::move(other.table_)), kind_(other.kind_), address_(std::move(other.address_)) {
  other.table_.reset();
}

PreauthSlot& PreauthSlot::operator=(PreauthSlot&& other) noexcept {
  if (this != &other) {
    release_preauth_slot(*this);
    table_ = std::move(other.table_);
    other.table_.reset();
    kind_ = other.kind_;
    address_ = std::move(other.address_);
  }
  return *this;
}

PreauthSlot::~PreauthSlot() { release_preauth_slot(*this); }

void release_preauth_slot(PreauthSlot& slot) {
  // Taking the table out first makes a second release (or the destructor after it) a no-op.
  std::shared_ptr<AdmissionTable> table = std::move(slot.table_);
  slot.table_.reset();
  if (!table) return;
  if (slot.kind_ == PreauthSlot::Kind::relay) {
    table->release_relay();
  } else if (slot.address_) {
    table->release_local(*slot.address_);
  }
}

std::optional<PreauthSlot> admit_preauth(const std::shared_ptr<ServerState>& state,
                                         const boost::asio::ip::address& address) {
  if (!state->admission.try_admit_local(address)) return std::nullopt;
  // The aliasing pointer shares ownership of the whole ServerState.
  return PreauthSlot(std::shared_ptr<AdmissionTable>(state, &state->admission),
                     PreauthSlot::Kind::local, address);
}

std::optional<PreauthSlot> admit_relay_session(const std::shared_ptr<ServerState>& state) {
  if (state->shutdown_signal.current()) return std::nullopt;
  if (!state->identity || !outside_access_allowed(*state->identity)) return std::nullopt;
  if (!state->admission.try_admit_relay()) return std::nullopt;
  return PreauthSlot(std::shared_ptr<AdmissionTable>(state, &state->admission),
                     PreauthSlot::Kind::relay, std::nullopt);
}

}  // namespace orvane::core
