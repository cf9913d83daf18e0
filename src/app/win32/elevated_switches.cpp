#include "app/win32/elevated_switches.hpp"

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "app/elevation.hpp"
#include "app/win32/firewall_com.hpp"

namespace orvane::app {

std::optional<int> run_elevated_switch(std::span<const std::wstring_view> arguments, std::FILE* errors) {
  const std::wstring_view fix = L"--firewall-fix";
  const std::wstring_view close = L"--rdp-port-close";
  const auto change = elevated_change_of(arguments, fix, close);
  if (!change) return std::nullopt;
  const auto done = *change == ElevatedChange::FirewallFix ? repair_program_rules() : close_rdp_port();
  if (done) return 0;
  std::fputs(done.error().c_str(), errors);
  std::fputs("\n", errors);
  std::fflush(errors);
  return 1;
}

std::optional<int> run_elevated_switch_from_command_line() {
  int count = 0;
  LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &count);
  if (raw == nullptr) return std::nullopt;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> owned(raw, &LocalFree);
  std::vector<std::wstring_view> arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(raw[i]);
  return run_elevated_switch(arguments, stderr);
}

}  // namespace orvane::app
