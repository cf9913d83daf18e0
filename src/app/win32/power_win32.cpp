#include "app/win32/power_win32.hpp"

#include <windows.h>

#include <string>
#include <utility>

#include "app/win32/countdown_window.hpp"
#include "core/log/log.hpp"
#include "core/storage/win32/win32_error.hpp"

namespace orvane::app::win32 {

namespace {

constexpr std::string_view log_target = "orvane_pc::power_win";

std::wstring windows_folder() {
  const DWORD needed = GetEnvironmentVariableW(L"SystemRoot", nullptr, 0);
  if (needed > 1) {
    std::wstring value(needed, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"SystemRoot", value.data(), needed);
    if (n > 0 && n < needed) {
      value.resize(n);
      return value;
    }
  }
  return L"C:\\Windows";
}

}  // namespace

void lock_workstation() {
  if (!LockWorkStation()) {
    core::log::warn(log_target, "화면을 잠그지 못했습니다: " + core::last_win32_error().message);
  }
}

void suspend_system() {
  using SetSuspendStateFn = BOOLEAN(WINAPI*)(BOOLEAN, BOOLEAN, BOOLEAN);
  // powrprof is loaded only here, the one place that needs it.
  static HMODULE powrprof = LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto set_suspend_state =
      powrprof != nullptr ? reinterpret_cast<SetSuspendStateFn>(
                                reinterpret_cast<void*>(GetProcAddress(powrprof, "SetSuspendState")))
                          : nullptr;
  if (set_suspend_state == nullptr || !set_suspend_state(FALSE, FALSE, FALSE)) {
    core::log::warn(log_target, "절전하지 못했습니다: " + core::last_win32_error().message);
  }
}

std::wstring shutdown_program_path() {
  std::wstring program = windows_folder();
  if (!program.empty() && program.back() != L'\\' && program.back() != L'/') program += L'\\';
  return program + L"System32\\shutdown.exe";
}

std::expected<void, std::string> spawn_shutdown_exe(core::PowerAction action) {
  const wchar_t* mode = nullptr;
  switch (action) {
    case core::PowerAction::Restart: mode = L"/g"; break;
    case core::PowerAction::Shutdown: mode = L"/sg"; break;
    case core::PowerAction::Lock:
    case core::PowerAction::Sleep: return {};
  }
  const std::wstring program = shutdown_program_path();
  // The full path as the application name: no search path, no shell.
  std::wstring command = L"\"" + program + L"\" " + mode + L" /t 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    return std::unexpected(core::last_win32_error().message);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

std::shared_ptr<WinPower> make_win_power(std::function<void(std::string text)> show_failure) {
  PowerActions actions;
  actions.start_countdown = [](CountdownRequest request, std::function<void(bool)> on_done) {
    return start_countdown(std::move(request), std::move(on_done));
  };
  actions.lock_workstation = lock_workstation;
  actions.suspend_system = suspend_system;
  actions.spawn_shutdown_exe = spawn_shutdown_exe;
  actions.show_failure = std::move(show_failure);
  return std::make_shared<WinPower>(std::move(actions));
}

}  // namespace orvane::app::win32
