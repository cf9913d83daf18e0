#pragma once
// Atomic writes of state files and files protected for the current user.
// Nothing here logs or takes a lock; callers decide what a failure means.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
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

// `target` with the extension of its last component replaced by "tmp" ("a.json" -> "a.tmp",
// "a" -> "a.tmp").
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Writes `bytes` to the temporary file beside `target`, flushes it to stable storage and moves it
// over `target` in one step (on Linux the folder is flushed too). On failure `target` keeps its
// old content (or stays absent); the temporary file may be left behind.
std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// The whole content of a file.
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

// Whether the file's metadata can be read (it exists).
bool file_exists(const std::filesystem::path& path);
// Deletes a file; failures are ignored.
void remove_file_quietly(const std::filesystem::path& path);

}  // namespace orvane::core
