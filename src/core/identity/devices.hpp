#pragma once
// Paired phones: the in-memory record, "devices.json" and the operations on the store's list.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/protected_storage.hpp"
#include "proto/codes.hpp"
#include "proto/enums.hpp"

namespace orvane::core {

class IdentityStore;

// One paired phone. Only the SHA-256 of its access token is kept, never the token.
struct PairedDevice {
  std::string device_id;
  std::string name;
  proto::Bytes32 token_hash{};
  std::uint64_t paired_at = 0;  // Unix seconds
  proto::Platform platform = proto::Platform::Android;
  friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

// The pretty "devices.json" text ("[]" for no phones).
std::string format_devices(const std::vector<PairedDevice>& devices);

// The phones of a "devices.json" text, or none when any record is unreadable.
std::optional<std::vector<PairedDevice>> parse_devices(std::string_view text);

// The loader's step: no file gives an empty list; an unreadable file is logged and moved to
// "devices.json.broken" (an error only when that move fails) and also gives an empty list.
std::expected<std::vector<PairedDevice>, IoError> load_devices(const std::filesystem::path& folder);

// All with the store's lock held.

// Replaces every entry with the same device identifier by `device`, appended last; the store's
// list changes only when "devices.json" was written.
std::expected<void, IoError> add_device(IdentityStore& store, const PairedDevice& device);

// Removes every entry with that identifier; false when none matched (nothing written). After a
// removal an existing relay key is replaced and the relay-key state published; a failure to
// store the new key is logged and does not fail the removal.
std::expected<bool, IoError> remove_device(IdentityStore& store, std::string_view device_id);

// The first entry with that identifier whose token hash is the SHA-256 of `token`.
std::optional<PairedDevice> find_device(const IdentityStore& store, std::string_view device_id,
                                        const proto::Bytes32& token);

bool has_device(const IdentityStore& store, std::string_view device_id);

std::vector<PairedDevice> list_devices(const IdentityStore& store);

// Writes `devices` as "devices.json"; on success they become the store's list.
std::expected<void, IoError> save_devices(IdentityStore& store, std::vector<PairedDevice> devices);

}  // namespace orvane::core
