#pragma once
// The platform's own file steps behind write_atomic and read_file (posix/ and win32/).

#include <filesystem>
#include <span>

#include "core/storage/protected_storage.hpp"

namespace orvane::core::file_ops {

// Creates or truncates `path`, writes every byte and flushes the data to stable storage.
std::expected<void, IoError> write_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Renames `from` over `to` (replacing it) and makes the rename itself durable.
std::expected<void, IoError> rename_synced(const std::filesystem::path& from, const std::filesystem::path& to);

std::expected<ByteVector, IoError> read_all(const std::filesystem::path& path);

}  // namespace orvane::core::file_ops
