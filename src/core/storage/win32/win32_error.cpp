#include "core/storage/win32/win32_error.hpp"

#include <string>

namespace orvane::core {

IoError win32_error(DWORD code) {
  wchar_t* text = nullptr;
  DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (len > 0 && text != nullptr) {
    while (len > 0 && (text[len - 1] == L'\r' || text[len - 1] == L'\n' || text[len - 1] == L' ')) --len;
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      message.resize(static_cast<std::size_t>(n));
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), message.data(), n, nullptr, nullptr);
    }
  }
  if (text != nullptr) LocalFree(text);
  if (message.empty()) message = "Windows error " + std::to_string(code);
  message += " (os error " + std::to_string(code) + ")";
  return IoError{std::error_code(static_cast<int>(code), std::system_category()), std::move(message)};
}

}  // namespace orvane::core
