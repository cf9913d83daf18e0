#include <windows.h>

#include <algorithm>
#include <memory>

#include "core/storage/file_ops.hpp"
#include "core/storage/win32/win32_error.hpp"

namespace orvane::core::file_ops {
namespace {

struct HandleClose {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleClose>;

Handle open_handle(HANDLE h) { return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

// CREATE_NEW refuses an existing name; FILE_FLAG_OPEN_REPARSE_POINT keeps a link from being
// followed should one appear in between.
HANDLE create_new(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

IoError not_a_plain_file() {
  return io_error(std::make_error_code(std::errc::invalid_argument), "not a plain file");
}

}  // namespace

std::expected<void, IoError> write_new_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  HANDLE raw = create_new(path);
  if (raw == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    // DeleteFileW removes a link itself, never its target; a folder stays and fails the retry.
    if (!DeleteFileW(path.c_str()) && !is_missing(GetLastError())) return std::unexpected(last_win32_error());
    raw = create_new(path);
  }
  Handle file = open_handle(raw);
  if (!file) return std::unexpected(last_win32_error());
  // Only a plain file with this one name is ever written.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::unexpected(last_win32_error());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1) {
    return std::unexpected(not_a_plain_file());
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
      return std::unexpected(last_win32_error());
    }
    if (written == 0) return std::unexpected(io_error(std::make_error_code(std::errc::io_error), "short write"));
    done += written;
  }
  if (!FlushFileBuffers(file.get())) return std::unexpected(last_win32_error());
  HANDLE handle = file.release();
  if (!CloseHandle(handle)) return std::unexpected(last_win32_error());
  return {};
}

std::expected<void, IoError> rename_synced(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_win32_error());
  }
  return {};
}

std::expected<std::optional<ByteVector>, IoError> read_all(const std::filesystem::path& path) {
  // Other readers and writers (an editor, a backup or virus scanner) may keep the file open
  // meanwhile; a sharing violation would otherwise fail the start.
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  Handle file =
      open_handle(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    if (is_missing(GetLastError())) return std::nullopt;
    return std::unexpected(last_win32_error());
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(not_a_plain_file());
  ByteVector out;
  std::uint8_t buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &got, nullptr)) return std::unexpected(last_win32_error());
    if (got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

void remove_quietly(const std::filesystem::path& path) { DeleteFileW(path.c_str()); }

}  // namespace orvane::core::file_ops
