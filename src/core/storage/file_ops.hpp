#pragma once
// The platform's own file steps behind write_atomic and the state-file reads (posix/ and win32/).
// Errors carry the system's text only; the callers add which file it was.

#include <filesystem>
#include <optional>
#include <span>

#include "core/storage/protected_storage.hpp"

namespace orvane::core::file_ops {

// Creates `path` as a new plain file, writes every byte and flushes the data to stable storage.
// Whatever already has that name (a file left by an interrupted write, a link, anything another
// user put there) is removed first and never followed or written through; what cannot be removed
// that way (a folder) fails the call.
std::expected<void, IoError> write_new_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Renames `from` over `to` (replacing it) and makes the rename itself durable.
std::expected<void, IoError> rename_synced(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole content of a plain file; none when nothing has that name. A folder or any other kind
// of file in its place is an error, as is every failure to open or read it.
std::expected<std::optional<ByteVector>, IoError> read_all(const std::filesystem::path& path);

// Deletes the file `path` (never a folder); failures are ignored.
void remove_quietly(const std::filesystem::path& path);

}  // namespace orvane::core::file_ops
