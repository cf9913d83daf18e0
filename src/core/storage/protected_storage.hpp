#pragma once
// Atomic writes of state files and files protected for the current user.
// Nothing here logs or takes a lock; callers decide what a failure means.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane::core {

// An I/O, data-protection or generator failure. `code` is the operating-system error where there
// is one (errno, or GetLastError on Windows); `message` is the text shown to the user or logged.
struct IoError {
  std::error_code code;
  std::string message;
  friend bool operator==(const IoError&, const IoError&) = default;
};

// An error of `code` with the code's own text.
IoError io_error(std::error_code code);
// An error of `code` with a text of our own.
IoError io_error(std::error_code code, std::string message);

using ByteVector = std::vector<std::uint8_t>;

// The bytes of a text and the text of bytes, without a copy.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view bytes_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// `target` with the extension of its last component replaced by "tmp" ("a.json" -> "a.tmp",
// "a" -> "a.tmp").
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// The path as UTF-8 text, for messages.
std::string path_text(const std::filesystem::path& path);

// Writes `bytes` to the temporary file beside `target`, flushes it to stable storage and moves it
// over `target` in one step (on Linux the folder is flushed too). The temporary file is always
// made anew: whatever had its name is removed first, and a link there is never followed. On
// failure `target` keeps its old content (or stays absent); a failed move removes the temporary
// file, a failed write may leave it behind for the next write to replace. Errors name the file.
std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
std::expected<void, IoError> write_text_atomic(const std::filesystem::path& target, std::string_view text);

// The whole content of a state file; none when the file does not exist. Every other failure (no
// access, a folder in its place, an I/O error) is an error that names the file: the content is
// then unknown, not damaged, and nothing may be made anew in its place.
std::expected<std::optional<ByteVector>, IoError> read_state_file(const std::filesystem::path& path);
std::expected<std::optional<std::string>, IoError> read_text_file(const std::filesystem::path& path);

// The whole content of a file; a missing file is an error too.
std::expected<ByteVector, IoError> read_file(const std::filesystem::path& path);

// Moves `from` over `to`, replacing an existing `to` in one step.
std::expected<void, IoError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Protects bytes for the current user (Windows: DPAPI; elsewhere AES-256-GCM under a per-user
// key file) and undoes it. A blob of another user, or a damaged one, fails to unprotect.
std::expected<ByteVector, IoError> dpapi_protect(std::span<const std::uint8_t> plain);
std::expected<ByteVector, IoError> dpapi_unprotect(std::span<const std::uint8_t> blob);

// read_file, then dpapi_unprotect.
std::expected<ByteVector, IoError> read_protected(const std::filesystem::path& path);
// dpapi_protect (a failure leaves the disk untouched), then write_atomic.
std::expected<void, IoError> write_protected(const std::filesystem::path& target, std::span<const std::uint8_t> plain);

// Deletes a file (never a folder); failures are ignored.
void remove_file_quietly(const std::filesystem::path& path);

}  // namespace orvane::core
