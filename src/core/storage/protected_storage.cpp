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

std::string path_text(const std::filesystem::path& path) {
  // u8string: string() would throw on Windows for a name outside the ANSI code page.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

IoError naming(const IoError& error, std::string_view what, const std::filesystem::path& path) {
  return io_error(error.code, std::string(what) + " " + path_text(path) + ": " + error.message);
}

}  // namespace

std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path tmp = temp_path_for(target);
  // The data must reach the disk before the rename: otherwise a power loss can leave an empty
  // target, which would silently replace the identity or unpair every phone.
  if (auto written = file_ops::write_new_synced(tmp, bytes); !written) {
    return std::unexpected(naming(written.error(), "cannot write", tmp));
  }
  if (auto renamed = file_ops::rename_synced(tmp, target); !renamed) {
    file_ops::remove_quietly(tmp);
    return std::unexpected(naming(renamed.error(), "cannot replace", target));
  }
  return {};
}

std::expected<void, IoError> write_text_atomic(const std::filesystem::path& target, std::string_view text) {
  return write_atomic(target, text_bytes(text));
}

std::expected<std::optional<ByteVector>, IoError> read_state_file(const std::filesystem::path& path) {
  auto content = file_ops::read_all(path);
  if (!content) return std::unexpected(naming(content.error(), "cannot read", path));
  return content;
}

std::expected<std::optional<std::string>, IoError> read_text_file(const std::filesystem::path& path) {
  auto content = read_state_file(path);
  if (!content) return std::unexpected(content.error());
  if (!*content) return std::nullopt;
  return std::string((*content)->begin(), (*content)->end());
}

std::expected<ByteVector, IoError> read_file(const std::filesystem::path& path) {
  auto content = read_state_file(path);
  if (!content) return std::unexpected(content.error());
  if (!*content) {
    return std::unexpected(naming(io_error(std::make_error_code(std::errc::no_such_file_or_directory)),
                                  "cannot read", path));
  }
  return std::move(**content);
}

std::expected<void, IoError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto renamed = file_ops::rename_synced(from, to);
  if (!renamed) return std::unexpected(naming(renamed.error(), "cannot move " + path_text(from) + " to", to));
  return {};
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

void remove_file_quietly(const std::filesystem::path& path) { file_ops::remove_quietly(path); }

}  // namespace orvane::core
