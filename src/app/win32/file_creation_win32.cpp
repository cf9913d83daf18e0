#include <windows.h>

#include "app/daily_log.hpp"

namespace orvane::app {

std::optional<std::int64_t> file_creation_stamp(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                                   data.ftCreationTime.dwLowDateTime);
}

}  // namespace orvane::app
