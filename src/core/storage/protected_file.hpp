#pragma once
// A secret kept in a file protected for the current user, beside the older clear-text file it
// replaces ("key.protected" and "key.der", "relay.protected" and "relay.json"). The clear-text
// file is read only while no protected file exists, and moved into one once its content proved
// usable; once the protected file is readable the clear-text copy is deleted.
//
//   auto files = read_protected_file(folder / "relay.protected", folder / "relay.json");
//   if (!files) return files.error();  // unknown content: nothing may be made anew
//   Secret secret = open_protected_file(*files, [](auto bytes) { return parse(bytes).has_value(); });

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "core/storage/protected_storage.hpp"

namespace orvane::core {

struct ProtectedFile {
  std::filesystem::path protected_path;
  std::filesystem::path clear_path;
  // The protected file's content, when it exists.
  std::optional<ByteVector> blob;
  // The clear-text file's content, when it exists and no protected file does.
  std::optional<ByteVector> clear;
};

// Reads the protected file, or the clear-text one when there is no protected file. A failure other
// than a missing file is an error that names the file.
std::expected<ProtectedFile, IoError> read_protected_file(std::filesystem::path protected_path,
                                                          std::filesystem::path clear_path);

struct Secret {
  // The plain secret; none when neither file held a usable one.
  std::optional<ByteVector> plain;
  // Set when the protected file exists but could not be unprotected.
  std::optional<IoError> unprotect_error;
};

// The secret of `file`: the unprotected blob (the clear-text file, if any, is then deleted), or
// the clear-text content when `usable` accepts it. That content is then written protected, the
// bytes as read, and the clear-text file deleted once that succeeded; a failed write is dropped
// and the clear-text file stays for the next start. Clear-text content that is not usable stays
// on disk and gives none. Only an unprotected blob is not judged by `usable`.
Secret open_protected_file(const ProtectedFile& file, const std::function<bool(std::span<const std::uint8_t>)>& usable);

}  // namespace orvane::core
