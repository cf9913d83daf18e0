#pragma once
// The settings folder holds the PC's key and its paired phones; nobody but its user may change
// what is in it. The host checks the folder before it loads anything from it.

#include <expected>
#include <filesystem>

#include "core/storage/protected_storage.hpp"

namespace orvane::core {

// Linux: refuses a folder owned by another user or writable by group or others, and a path that
// is no folder, with a text that says what to fix. A folder that does not exist yet passes (the
// loader creates it). Windows: the folder lies in the user's own profile; nothing is checked.
std::expected<void, IoError> check_settings_folder(const std::filesystem::path& folder);

}  // namespace orvane::core
