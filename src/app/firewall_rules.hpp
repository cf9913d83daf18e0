#pragma once
// What the program makes of Windows Firewall, apart from the COM calls that read and write it:
// the rule records as read, the firewall state of this executable, the situation the tray explains,
// how the Remote Desktop port is exposed, the program's own two rules and the text of a COM error.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_event.hpp"

namespace orvane::app {

// Values of the firewall's automation interface.
namespace fw {
inline constexpr std::int32_t profile_domain = 1;
inline constexpr std::int32_t profile_private = 2;
inline constexpr std::int32_t profile_public = 4;
inline constexpr std::int32_t direction_in = 1;
inline constexpr std::int32_t action_allow = 1;
inline constexpr std::int32_t protocol_tcp = 6;
inline constexpr std::int32_t protocol_udp = 17;
}  // namespace fw

// One rule as read; a property that cannot be read gives false, 0 or absent.
struct FirewallRuleInfo {
  std::string application_path;  // UTF-8, never empty
  std::optional<std::string> local_ports;
  std::optional<std::string> remote_addresses;
  std::int32_t profiles = 0;
  bool inbound = false;
  bool enabled = false;
  bool allow = false;
  friend bool operator==(const FirewallRuleInfo&, const FirewallRuleInfo&) = default;
};

struct FirewallState {
  bool on = false;           // on for at least one current profile
  bool public_only = false;  // only the public profile is current, and it is on
  bool domain_only = false;  // the domain profile is current and on, the private one is not current
  bool allow_rule = false;
  bool block_rule = false;
  bool wide_rule = false;
  friend bool operator==(const FirewallState&, const FirewallState&) = default;
};

// The profile reads: the current profile bits and whether the firewall is on for each profile.
struct FirewallProfiles {
  std::int32_t current = 0;
  bool domain_on = false;
  bool private_on = false;
  bool public_on = false;
};

struct RdpGroupRule {
  std::string grouping;
  bool inbound = false;
  bool enabled = false;
  bool allow = false;
  friend bool operator==(const RdpGroupRule&, const RdpGroupRule&) = default;
};

// Remote Desktop's own rule groups, compared byte for byte.
inline constexpr std::array<std::string_view, 2> rdp_rule_groups{"@FirewallAPI.dll,-28752",
                                                                 "@FirewallAPI.dll,-28782"};
bool is_rdp_rule_group(std::string_view grouping);

// One of the program's own rules; both are inbound, allow, private only, LocalSubnet, enabled,
// for the running executable.
struct ProgramRule {
  std::string_view name;
  std::int32_t protocol;
  std::string_view local_ports;
};
inline constexpr std::array<ProgramRule, 2> program_rules{{
    {"Orvane PC", fw::protocol_tcp, "47811-47815"},
    {"Orvane PC (찾기)", fw::protocol_udp, "47810"},
}};
inline constexpr std::string_view program_rule_remote_addresses = "LocalSubnet";

// Full lower case of a UTF-8 text (Windows: the system's own mapping of UTF-16).
using LowerCase = std::string (*)(std::string_view);

// Equal once both are lower-cased by character; no other normalisation.
bool same_program_path(std::string_view rule_path, std::string_view program_path, LowerCase lower);

// An enabled inbound allow rule for the program that is open on the public profile, to more than
// the local subnet, or on every port.
bool has_wide_program_rule(std::span<const FirewallRuleInfo> rules, std::string_view program_path, LowerCase lower);

FirewallState firewall_state_from(const FirewallProfiles& profiles, std::span<const FirewallRuleInfo> rules,
                                  std::string_view program_path, LowerCase lower);

// What tray item D explains; none when nothing keeps phones out (unknown counts as off).
std::optional<FirewallClass> classify_firewall(const std::optional<FirewallState>& state);

RdpPortExposure rdp_port_exposure(bool rdp_enabled, bool firewall_on, std::span<const RdpGroupRule> rules);
// The exposure from reads that may have failed (absent).
RdpPortExposure rdp_exposure_from(bool rdp_enabled, const std::optional<FirewallState>& state,
                                  const std::optional<std::vector<RdpGroupRule>>& rules);

// "None" or "Some(AddRule)", as the log line shows the class.
std::string firewall_class_log_text(const std::optional<FirewallClass>& firewall_class);
// "Closed", "OpenByRule", "FirewallOff".
std::string_view rdp_port_exposure_name(RdpPortExposure exposure);

// The system's message (its trailing line break dropped), a space and "(0x80004001)"; the code alone
// when there is no message.
std::string com_error_text(std::uint32_t hresult, std::optional<std::string_view> system_message);

}  // namespace orvane::app
