#pragma once
// IdentityStore: everything the PC keeps about itself and its phones, loaded once from the
// settings folder. One store per process, shared by the phone service and the desktop application.
//
// Every field read and every operation happens with the store's lock held:
//   auto lock = store->lock();
//   auto phone = find_device(*store, id, token);
// A settings change holds the lock from its read_settings through its save_settings. The lock is
// taken before the relay-key watch's own lock; subscribers never take the store's lock.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/certificate.hpp"
#include "core/identity/devices.hpp"
#include "core/identity/relay_key.hpp"
#include "core/identity/settings.hpp"
#include "core/identity/uuid.hpp"
#include "core/log/log.hpp"
#include "core/storage/protected_storage.hpp"
#include "proto/codes.hpp"

namespace orvane::core {

inline constexpr std::string_view kIdentityLogTarget = log::target::identity;

class IdentityStore {
 public:
  IdentityStore(std::filesystem::path folder, RelayKeySender relay_watch);
  ~IdentityStore();
  IdentityStore(const IdentityStore&) = delete;
  IdentityStore& operator=(const IdentityStore&) = delete;

  [[nodiscard]] std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }

  // A receiver of the relay-key watch that has seen the current state; needs no store lock.
  RelayKeyReceiver subscribe_relay_key() const { return relay_watch.subscribe(); }

  std::filesystem::path folder;
  // The `pcId` of "identity.json", as stored.
  std::string pc_id;
  // DER of "cert.der": the TLS certificate and the source of the fingerprint phones pin.
  ByteVector certificate;
  // PKCS#8 DER of the P-256 key that belongs to the certificate; in memory only in the clear.
  ByteVector private_key;
  // In "devices.json" order; new phones are appended.
  std::vector<PairedDevice> devices;
  Settings settings;
  RelayKeySender relay_watch;
  std::optional<proto::Bytes32> relay_key;

 private:
  mutable std::mutex mutex_;
};

// The compact "identity.json" text {"pcId":"..."}.
std::string format_identity_file(std::string_view pc_id);
// The `pcId` of an "identity.json" text, or none (not JSON, not an object, `pcId` missing, given
// twice or no string). Whether it is a UUID is the loader's question.
std::optional<std::string> parse_identity_file(std::string_view text);

// Loads or creates every part of the store in `folder` (created if missing). Returns the first
// fatal error; on success the relay-key watch already carries the initial state. Every state file
// is read before anything is written: one that exists but cannot be read is a fatal error that
// names it, and then nothing has been made anew, moved or written.
std::expected<std::shared_ptr<IdentityStore>, IoError> load_or_create(const std::filesystem::path& folder);

// SHA-256 of the certificate's DER bytes, as phones pin it.
proto::Bytes32 certificate_fingerprint(const IdentityStore& store);

}  // namespace orvane::core
