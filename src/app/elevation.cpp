#include "app/elevation.hpp"

#include <fmt/format.h>

namespace orvane::app {

std::string_view elevated_switch(ElevatedChange change) {
  return change == ElevatedChange::FirewallFix ? firewall_fix_switch : rdp_port_close_switch;
}

RelaunchResult relaunch_result_from_exit(std::optional<std::uint32_t> exit_code) {
  const std::uint32_t code = exit_code.value_or(1);
  if (code == 0) return {};
  return std::unexpected(RelaunchError{std::nullopt, fmt::format("규칙을 고치지 못했습니다(코드 {})", code)});
}

}  // namespace orvane::app
