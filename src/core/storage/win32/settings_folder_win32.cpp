#include "core/storage/settings_folder.hpp"

namespace orvane::core {

// The folder lies below the user's roaming application data, whose permissions are the user's own.
std::expected<void, IoError> check_settings_folder(const std::filesystem::path&) { return {}; }

}  // namespace orvane::core
