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

}  // namespace

std::expected<void, IoError> write_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  Handle file = open_handle(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(last_win32_error());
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
  HANDLE raw = file.release();
  if (!CloseHandle(raw)) return std::unexpected(last_win32_error());
  return {};
}

std::expected<void, IoError> rename_synced(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_win32_error());
  }
  return {};
}

std::expected<ByteVector, IoError> read_all(const std::filesystem::path& path) {
  Handle file = open_handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(last_win32_error());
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

}  // namespace orvane::core::file_ops
