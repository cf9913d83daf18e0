#pragma once
// Paired phones: the in-memory record, "devices.json" and the operations on the store's list.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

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

inline constexpr char kDevicesFile[] = "devices.json";

// The loader's step, given the content of "devices.json" in `folder` (none: no such file): no
// file gives an empty list; unreadable content is logged and the file moved to
// "devices.json.broken" (an error only when that move fails), which also gives an empty list.
std::expected<std::vector<PairedDevice>, IoError> load_devices(const std::filesystem::path& folder,
                                                               const std::optional<std::string>& text);

// All with the store's lock held.

// Replaces every entry with the same device identifier by `device`, appended last; the store's
// list changes only when "devices.json" was written.
std::expected<void, IoError> add_device(IdentityStore& store, const PairedDevice& device);

// Removes every entry with that identifier; false when none matched (nothing written). After a
// removal an existing relay key is replaced and the relay-key state published; a failure to
// store the new key is logged and does not fail the removal.
std::expected<bool, IoError> remove_device(IdentityStore& store, std::string_view device_id);

// The same two from a coroutine (a pairing, a removal asked for by a phone): the lock is taken
// and the file written on a thread of `pool`, so no network thread waits for the disk; the caller
// resumes on its own executor once the change is on disk (or failed).
boost::asio::awaitable<std::expected<void, IoError>> add_device(boost::asio::thread_pool& pool,
                                                                std::shared_ptr<IdentityStore> store,
                                                                PairedDevice device);
boost::asio::awaitable<std::expected<bool, IoError>> remove_device(boost::asio::thread_pool& pool,
                                                                   std::shared_ptr<IdentityStore> store,
                                                                   std::string device_id);

// The first entry with that identifier whose token hash is the SHA-256 of `token` (compared in
// constant time).
std::optional<PairedDevice> find_device(const IdentityStore& store, std::string_view device_id,
                                        const proto::Bytes32& token);

bool has_device(const IdentityStore& store, std::string_view device_id);

std::vector<PairedDevice> list_devices(const IdentityStore& store);

// Writes `devices` as "devices.json"; on success they become the store's list. Text that is not
// UTF-8 is written, and kept, with U+FFFD in place of each malformed byte.
std::expected<void, IoError> save_devices(IdentityStore& store, std::vector<PairedDevice> devices);

}  // namespace orvane::core
