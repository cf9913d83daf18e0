// PC display name on Windows: the computer's DNS host name.
#include <windows.h>

#include <string>
#include <vector>

#include "core/discovery/discovery.hpp"

namespace orvane::core {
namespace {

// UTF-16 to UTF-8; without WC_ERR_INVALID_CHARS Windows substitutes U+FFFD for lone surrogates.
std::string to_utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
  return out;
}

}  // namespace

std::string pc_display_name() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return normalize_pc_name({});
  std::vector<wchar_t> buffer(size + 1, L'\0');
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &size)) {
    return normalize_pc_name({});
  }
  return normalize_pc_name(to_utf8(std::wstring(buffer.data(), size)));
}

}  // namespace orvane::core
