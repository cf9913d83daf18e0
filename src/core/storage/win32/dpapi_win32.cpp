#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include <limits>
#include <memory>

#include "core/storage/protected_storage.hpp"
#include "core/storage/win32/win32_error.hpp"

namespace orvane::core {
namespace {

struct LocalFreeDeleter {
  void operator()(BYTE* p) const {
    if (p != nullptr) LocalFree(p);
  }
};


std::expected<ByteVector, IoError> run(std::span<const std::uint8_t> input, bool protect) {
  if (input.size() > std::numeric_limits<DWORD>::max()) {
    return std::unexpected(win32_error(ERROR_INVALID_PARAMETER));
  }
  // An empty span may carry no address; the API wants one even for zero bytes.
  static BYTE empty_input = 0;
  BYTE* data = input.empty() ? &empty_input : const_cast<BYTE*>(input.data());
  DATA_BLOB in{static_cast<DWORD>(input.size()), data};
  DATA_BLOB out{0, nullptr};
  BOOL ok = protect ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) return std::unexpected(last_win32_error());
  std::unique_ptr<BYTE, LocalFreeDeleter> owned(out.pbData);
  ByteVector result(out.pbData, out.pbData + out.cbData);
  // The system's copy of unprotected bytes must not linger in freed memory.
  if (!protect) SecureZeroMemory(out.pbData, out.cbData);
  return result;
}

}  // namespace

std::expected<ByteVector, IoError> dpapi_protect(std::span<const std::uint8_t> plain) { return run(plain, true); }

std::expected<ByteVector, IoError> dpapi_unprotect(std::span<const std::uint8_t> blob) { return run(blob, false); }

}  // namespace orvane::core
