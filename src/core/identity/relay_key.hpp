#pragma once
// The relay key for outside access, its protected file and the latest-value watch that tells the
// relay client and the sessions whether outside access is on, with which key.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/watch.hpp"
#include "core/storage/protected_file.hpp"
#include "core/storage/protected_storage.hpp"
#include "proto/codes.hpp"

namespace orvane::core {

class IdentityStore;

inline constexpr char kRelayProtectedFile[] = "relay.protected";
inline constexpr char kRelayLegacyFile[] = "relay.json";

// Empty (outside access off) or the relay key (outside access on).
struct RelayKeyState {
  std::optional<proto::Bytes32> key;
  bool enabled() const { return key.has_value(); }
  friend bool operator==(const RelayKeyState&, const RelayKeyState&) = default;
};

using RelayKeySender = async::WatchSender<RelayKeyState>;
using RelayKeyReceiver = async::WatchReceiver<RelayKeyState>;

// The compact record {"key":"<43 characters>"}.
std::string format_relay_file(const proto::Bytes32& key);
// The key of a relay record, or none (not JSON, no or repeated `key`, not exactly 32 bytes).
std::optional<proto::Bytes32> parse_relay_file(std::string_view text);

// The loader's step, given what was read of "relay.protected" and "relay.json": the key of the
// protected file, else of "relay.json" (migrated into "relay.protected"); none when neither holds
// a valid key. Never an error.
std::optional<proto::Bytes32> load_relay_key(const ProtectedFile& files);

// With the store's lock held: a fresh key takes effect in the store at once, then is written to
// "relay.protected". An error means the file still holds the old key (or none). Publishes nothing.
std::expected<void, IoError> rotate_relay_key(IdentityStore& store);

// The state for the store's current settings and key (the key only while outside access is on).
RelayKeyState current_relay_key_state(const IdentityStore& store);

// Replaces the watch's value; subscribers are woken, and true returned, only when it changed.
bool publish_relay_key(RelayKeySender& watch, const RelayKeyState& state);

}  // namespace orvane::core
