#include "app/firewall_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace orvane::app {

namespace {

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool is_program_rule(const FirewallRuleInfo& rule, std::string_view lowered_program, LowerCase lower) {
  return rule.inbound && rule.enabled && lower(rule.application_path) == lowered_program;
}

bool is_wide(const FirewallRuleInfo& rule) {
  if ((rule.profiles & fw::profile_public) != 0) return true;
  if (!rule.remote_addresses || !equals_ascii_case_insensitive(*rule.remote_addresses, "localsubnet")) return true;
  const std::string_view ports = rule.local_ports ? trim(*rule.local_ports) : std::string_view{};
  return ports.empty() || ports == "*";
}

}  // namespace

bool is_rdp_rule_group(std::string_view grouping) {
  return std::find(rdp_rule_groups.begin(), rdp_rule_groups.end(), grouping) != rdp_rule_groups.end();
}

bool same_program_path(std::string_view rule_path, std::string_view program_path, LowerCase lower) {
  return lower(rule_path) == lower(program_path);
}

bool has_wide_program_rule(std::span<const FirewallRuleInfo> rules, std::string_view program_path, LowerCase lower) {
  const std::string program = lower(program_path);
  return std::any_of(rules.begin(), rules.end(), [&](const FirewallRuleInfo& rule) {
    return is_program_rule(rule, program, lower) && rule.allow && is_wide(rule);
  });
}

FirewallState firewall_state_from(const FirewallProfiles& profiles, std::span<const FirewallRuleInfo> rules,
                                  std::string_view program_path, LowerCase lower) {
  const bool domain = (profiles.current & fw::profile_domain) != 0;
  const bool priv = (profiles.current & fw::profile_private) != 0;
  const bool pub = (profiles.current & fw::profile_public) != 0;

  FirewallState state;
  state.on = (domain && profiles.domain_on) || (priv && profiles.private_on) || (pub && profiles.public_on);
  state.public_only = pub && profiles.public_on && !domain && !priv;
  state.domain_only = domain && profiles.domain_on && !priv;

  const std::string program = lower(program_path);
  for (const auto& rule : rules) {
    if (!is_program_rule(rule, program, lower) || (rule.profiles & fw::profile_private) == 0) continue;
    (rule.allow ? state.allow_rule : state.block_rule) = true;
  }
  state.wide_rule = has_wide_program_rule(rules, program_path, lower);
  return state;
}

std::optional<FirewallClass> classify_firewall(const std::optional<FirewallState>& state) {
  if (!state || !state->on) return std::nullopt;
  if (state->public_only) return FirewallClass::UsePrivateNetwork;
  if (state->domain_only) return FirewallClass::CompanyNetwork;
  if (state->allow_rule && !state->block_rule) {
    if (state->wide_rule) return FirewallClass::NarrowRule;
    return std::nullopt;
  }
  return FirewallClass::AddRule;
}

RdpPortExposure rdp_port_exposure(bool rdp_enabled, bool firewall_on, std::span<const RdpGroupRule> rules) {
  if (!rdp_enabled) return RdpPortExposure::Closed;
  if (!firewall_on) return RdpPortExposure::FirewallOff;
  const bool open = std::any_of(rules.begin(), rules.end(), [](const RdpGroupRule& rule) {
    return rule.inbound && rule.enabled && rule.allow && is_rdp_rule_group(rule.grouping);
  });
  return open ? RdpPortExposure::OpenByRule : RdpPortExposure::Closed;
}

RdpPortExposure rdp_exposure_from(bool rdp_enabled, const std::optional<FirewallState>& state,
                                  const std::optional<std::vector<RdpGroupRule>>& rules) {
  if (!state) {
    // Without the state, only rules that were read can show the port open; the firewall is then
    // taken as on, so an unknown state never reads as "firewall off".
    return rules ? rdp_port_exposure(rdp_enabled, true, *rules) : RdpPortExposure::Closed;
  }
  if (rules) return rdp_port_exposure(rdp_enabled, state->on, *rules);
  return state->on ? RdpPortExposure::Closed : rdp_port_exposure(rdp_enabled, false, {});
}

std::string firewall_class_log_text(const std::optional<FirewallClass>& firewall_class) {
  if (!firewall_class) return "None";
  std::string_view name;
  switch (*firewall_class) {
    case FirewallClass::UsePrivateNetwork: name = "UsePrivateNetwork"; break;
    case FirewallClass::CompanyNetwork: name = "CompanyNetwork"; break;
    case FirewallClass::AddRule: name = "AddRule"; break;
    case FirewallClass::NarrowRule: name = "NarrowRule"; break;
  }
  return fmt::format("Some({})", name);
}

std::string_view rdp_port_exposure_name(RdpPortExposure exposure) {
  switch (exposure) {
    case RdpPortExposure::Closed: return "Closed";
    case RdpPortExposure::OpenByRule: return "OpenByRule";
    case RdpPortExposure::FirewallOff: return "FirewallOff";
  }
  return "Closed";
}

std::string com_error_text(std::uint32_t hresult, std::optional<std::string_view> system_message) {
  std::string_view message = system_message.value_or(std::string_view{});
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  if (message.empty()) return fmt::format("(0x{:08X})", hresult);
  return fmt::format("{} (0x{:08X})", message, hresult);
}

}  // namespace orvane::app
