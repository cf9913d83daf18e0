#include "core/storage/protected_file.hpp"

#include <utility>

namespace orvane::core {

std::expected<ProtectedFile, IoError> read_protected_file(std::filesystem::path protected_path,
                                                          std::filesystem::path clear_path) {
  ProtectedFile file{std::move(protected_path), std::move(clear_path), std::nullopt, std::nullopt};
  auto blob = read_state_file(file.protected_path);
  if (!blob) return std::unexpected(blob.error());
  file.blob = std::move(*blob);
  if (file.blob) return file;
  auto clear = read_state_file(file.clear_path);
  if (!clear) return std::unexpected(clear.error());
  file.clear = std::move(*clear);
  return file;
}

Secret open_protected_file(const ProtectedFile& file,
                           const std::function<bool(std::span<const std::uint8_t>)>& usable) {
  if (file.blob) {
    auto plain = dpapi_unprotect(*file.blob);
    if (!plain) return Secret{std::nullopt, plain.error()};
    // The protected copy is readable, so the clear-text one must not stay on disk.
    remove_file_quietly(file.clear_path);
    return Secret{std::move(*plain), std::nullopt};
  }
  if (!file.clear || !usable(*file.clear)) return Secret{};
  if (write_protected(file.protected_path, *file.clear)) remove_file_quietly(file.clear_path);
  return Secret{*file.clear, std::nullopt};
}

}  // namespace orvane::core
