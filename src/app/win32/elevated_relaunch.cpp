#include "app/win32/elevated_relaunch.hpp"

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include "app/win32/message_boxes.hpp"
#include "app/win32/shell_open.hpp"
#include "app/win32/win_probes.hpp"

namespace orvane::app {

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The system's message for the code without its trailing line break; the number when there is none.
std::string system_message(DWORD code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(message, &LocalFree);
  std::wstring text(message != nullptr ? message : L"", length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

RelaunchResult relaunch_elevated(ElevatedChange change) {
  if (is_packaged_build()) return std::unexpected(RelaunchError{std::nullopt, std::string(packaged_refusal_text)});
  auto executable = executable_path();
  if (!executable) {
    return std::unexpected(RelaunchError{static_cast<std::uint32_t>(executable.error().code.value()),
                                         executable.error().message});
  }
  return relaunch_elevated_at(*executable, change);
}

RelaunchResult relaunch_elevated_at(const std::filesystem::path& executable, ElevatedChange change,
                                    std::chrono::milliseconds wait_limit) {
  const std::wstring file = executable.wstring();
  const std::wstring parameters = to_wide(elevated_switch(change));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    const DWORD code = GetLastError();
    return std::unexpected(RelaunchError{code, system_message(code)});
  }
  if (info.hProcess == nullptr) return relaunch_result_from_exit(std::nullopt);
  const UniqueHandle process(info.hProcess);
  // A copy that never ends (a hung firewall service) must not hold the flag for ever: after the
  // limit its exit code reads STILL_ACTIVE and is reported like any other failure.
  WaitForSingleObject(process.get(), static_cast<DWORD>(wait_limit.count()));
  DWORD exit_code = 1;
  if (!GetExitCodeProcess(process.get(), &exit_code)) exit_code = 1;
  return relaunch_result_from_exit(exit_code);
}

}  // namespace orvane::app
