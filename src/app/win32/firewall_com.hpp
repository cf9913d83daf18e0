#pragma once
// Windows Firewall through its COM automation interfaces: reading the state for this executable
// and Remote Desktop's rules, replacing the program's own two rules and disabling Remote
// Desktop's. Every operation initialises COM (multithreaded) for its own call and releases every
// interface before it returns. Errors are texts.

#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/firewall_rules.hpp"
#include "app/firewall_workers.hpp"

namespace orvane::app {

// The system's message for the HRESULT and the code, as com_error_text.
std::string com_error_text(HRESULT hresult);

// Full lower case of the text's UTF-16 form (the system's own mapping), back in UTF-8.
std::string lower_case_text(std::string_view text);

std::expected<FirewallState, std::string> read_firewall_state(std::string_view program_path);
std::expected<std::vector<RdpGroupRule>, std::string> list_rdp_group_rules();
// Disables every enabled inbound rule of Remote Desktop's groups.
std::expected<void, std::string> close_rdp_port();
// Removes every inbound rule for this executable and adds the program's two rules.
std::expected<void, std::string> repair_program_rules();

// The background checks' thread bodies: one WARN line and unknown (absent) on error.
std::optional<FirewallState> firewall_state_thread(const std::string& program_path);
std::optional<std::vector<RdpGroupRule>> rdp_rule_state_thread();

// The running executable's path as UTF-8 (invalid characters replaced).
std::optional<std::string> program_path_text();

// The workers' access to the firewall on Windows.
class WinFirewallAccess final : public FirewallAccess {
 public:
  std::optional<std::string> program_path() override;
  std::optional<FirewallState> firewall_state_thread(const std::string& program_path) override;
  std::optional<std::vector<RdpGroupRule>> rdp_rule_state_thread() override;
  RelaunchResult relaunch_elevated(ElevatedChange change) override;
};

}  // namespace orvane::app
