#include "core/storage/protected_storage.hpp"

#include "core/storage/file_ops.hpp"

namespace orvane::core {

IoError io_error(std::error_code code) { return IoError{code, code.message()}; }

IoError io_error(std::error_code code, std::string message) { return IoError{code, std::move(message)}; }

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  // replace_extension also covers a name without a dot (it appends ".tmp").
  tmp.replace_extension("tmp");
  return tmp;
}

std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path tmp = temp_path_for(target);
  // The data must reach the disk before the rename: otherwise a power loss can leave an empty
  // target, which would silently replace the identity or unpair every phone.
  if (auto written = file_ops::write_synced(tmp, bytes); !written) return written;
  return file_ops::rename_synced(tmp, target);
}

std::expected<ByteVector, IoError> read_file(const std::filesystem::path& path) { return file_ops::read_all(path); }

std::expected<void, IoError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return file_ops::rename_synced(from, to);
}

std::expected<ByteVector, IoError> read_protected(const std::filesystem::path& path) {
  auto blob = read_file(path);
  if (!blob) return std::unexpected(blob.error());
  return dpapi_unprotect(*blob);
}

std::expected<void, IoError> write_protected(const std::filesystem::path& target, std::span<const std::uint8_t> plain) {
  auto blob = dpapi_protect(plain);
  if (!blob) return std::unexpected(blob.error());
  return write_atomic(target, *blob);
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st);
}

void remove_file_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace orvane::core
