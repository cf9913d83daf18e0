#include "app/win32/shell_open.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "app/win32/message_boxes.hpp"

// appmodel.h is missing from mingw-w64; the import is in kernel32.
extern "C" LONG WINAPI GetCurrentPackageFullName(UINT32* packageFullNameLength, PWSTR packageFullName);

namespace orvane::app {

namespace {

constexpr LONG appmodel_error_no_package = 15700;

void open_with_default_handler(const std::wstring& target) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // S_FALSE (already initialised the same way) also needs its matching uninitialise; a thread
  // in another apartment mode (RPC_E_CHANGED_MODE) does not.
  if (SUCCEEDED(init)) CoUninitialize();
}

}  // namespace

void shell_open(ShellTarget target) { open_with_default_handler(to_wide(shell_target_address(target))); }

void shell_open_file(const std::filesystem::path& file) { open_with_default_handler(file.wstring()); }

bool is_packaged_build() {
  UINT32 length = 0;
  return GetCurrentPackageFullName(&length, nullptr) != appmodel_error_no_package;
}

}  // namespace orvane::app
