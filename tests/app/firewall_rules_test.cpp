#include "app/firewall_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/lan_filter.hpp"

namespace {

namespace app = orvane::app;
using app::FirewallClass;
using app::FirewallRuleInfo;
using app::FirewallState;
using app::RdpGroupRule;
using app::RdpPortExposure;

constexpr app::LowerCase lower = app::lower_case_name;
const std::string program = "C:\\Program Files\\Orvane PC\\orvane-pc.exe";

FirewallRuleInfo program_rule() {
  FirewallRuleInfo rule;
  rule.application_path = program;
  rule.local_ports = "47811-47815";
  rule.remote_addresses = "LocalSubnet";
  rule.profiles = app::fw::profile_private;
  rule.inbound = true;
  rule.enabled = true;
  rule.allow = true;
  return rule;
}

TEST(SameProgramPath, ComparesByCharacterLowerCaseOnly) {
  struct Case {
    const char* rule;
    const char* program;
    bool same;
  };
  const Case cases[] = {
      {"c:\\program files\\orvane pc\\orvane-pc.exe", "C:\\Program Files\\Orvane PC\\orvane-pc.exe", true},
      // Capitals outside ASCII: a rule written by an installer in another case still matches.
      {"C:\\Users\\ÉLODIE\\Orvane\\orvane-pc.exe", "c:\\users\\élodie\\orvane\\orvane-pc.exe", true},
      {"C:\\Пользователи\\ОРВАН\\orvane-pc.exe", "c:\\пользователи\\орван\\orvane-pc.exe", true},
      {"C:\\Χρήστες\\ΆΝΝΑ\\orvane-pc.exe", "c:\\χρήστες\\άννα\\orvane-pc.exe", true},
      // No other normalisation.
      {"%ProgramFiles%\\Orvane PC\\orvane-pc.exe", "C:\\Program Files\\Orvane PC\\orvane-pc.exe", false},
      {"C:\\PROGRA~1\\ORVANE~1\\orvane-pc.exe", "C:\\Program Files\\Orvane PC\\orvane-pc.exe", false},
      {"C:\\Program Files\\Orvane PC\\orvane-pc.exe\\", "C:\\Program Files\\Orvane PC\\orvane-pc.exe", false},
      {"C:/Program Files/Orvane PC/orvane-pc.exe", "C:\\Program Files\\Orvane PC\\orvane-pc.exe", false},
      {"C:\\Program Files\\Orvane PC\\orvane-pc.exe", "C:\\Program Files\\Orvane PC\\orvane-pc2.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(app::same_program_path(c.rule, c.program, lower), c.same);
    EXPECT_EQ(app::same_program_path(c.program, c.rule, lower), c.same);
  }
}

TEST(WideProgramRule, OnlyAnEnabledInboundAllowRuleOfTheProgramCounts) {
  struct Case {
    const char* name;
    void (*change)(FirewallRuleInfo&);
    bool wide;
  };
  const Case cases[] = {
      {"narrow", [](FirewallRuleInfo&) {}, false},
      {"public too", [](FirewallRuleInfo& r) { r.profiles = app::fw::profile_private | app::fw::profile_public; }, true},
      {"domain too", [](FirewallRuleInfo& r) { r.profiles = app::fw::profile_private | app::fw::profile_domain; }, false},
      {"any address", [](FirewallRuleInfo& r) { r.remote_addresses = "*"; }, true},
      {"addresses unreadable", [](FirewallRuleInfo& r) { r.remote_addresses.reset(); }, true},
      {"subnet in a list", [](FirewallRuleInfo& r) { r.remote_addresses = "LocalSubnet,10.0.0.0/8"; }, true},
      {"subnet in mixed case", [](FirewallRuleInfo& r) { r.remote_addresses = "lOCALsUBNET"; }, false},
      {"subnet with spaces", [](FirewallRuleInfo& r) { r.remote_addresses = " LocalSubnet"; }, true},
      {"lone asterisk port", [](FirewallRuleInfo& r) { r.local_ports = "  *\t"; }, true},
      {"ports empty", [](FirewallRuleInfo& r) { r.local_ports = "   "; }, true},
      {"ports unreadable", [](FirewallRuleInfo& r) { r.local_ports.reset(); }, true},
      {"ports with spaces", [](FirewallRuleInfo& r) { r.local_ports = " 47811-47815 "; }, false},
      // The rest only make a rule count at all.
      {"wide but disabled", [](FirewallRuleInfo& r) { r.enabled = false; r.local_ports = "*"; }, false},
      {"wide but outbound", [](FirewallRuleInfo& r) { r.inbound = false; r.local_ports = "*"; }, false},
      {"wide but blocks", [](FirewallRuleInfo& r) { r.allow = false; r.local_ports = "*"; }, false},
      {"wide, another program", [](FirewallRuleInfo& r) { r.application_path = "C:\\x.exe"; r.local_ports = "*"; }, false},
      {"wide, path in capitals",
       [](FirewallRuleInfo& r) { r.application_path = "C:\\PROGRAM FILES\\ORVANE PC\\ORVANE-PC.EXE"; r.local_ports = "*"; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rule = program_rule();
    c.change(rule);
    const std::vector<FirewallRuleInfo> rules{rule};
    EXPECT_EQ(app::has_wide_program_rule(rules, program, lower), c.wide);
  }
}

TEST(FirewallState, ProfilesGiveOnPublicOnlyAndDomainOnly) {
  using app::fw::profile_domain;
  using app::fw::profile_private;
  using app::fw::profile_public;
  struct Case {
    const char* name;
    app::FirewallProfiles profiles;
    bool on, public_only, domain_only;
  };
  const Case cases[] = {
      {"public only, on", {profile_public, true, true, true}, true, true, false},
      {"public only, off", {profile_public, true, true, false}, false, false, false},
      {"public and private", {profile_public | profile_private, false, true, true}, true, false, false},
      {"domain only", {profile_domain, true, false, false}, true, false, true},
      {"domain beside private", {profile_domain | profile_private, true, true, true}, true, false, false},
      {"domain beside public", {profile_domain | profile_public, true, false, true}, true, false, true},
      {"private, on only elsewhere", {profile_private, true, false, true}, false, false, false},
      {"no current profile", {0, true, true, true}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = app::firewall_state_from(c.profiles, {}, program, lower);
    EXPECT_EQ(state.on, c.on);
    EXPECT_EQ(state.public_only, c.public_only);
    EXPECT_EQ(state.domain_only, c.domain_only);
  }
}

TEST(FirewallState, ProgramRulesMustBeEnabledInboundAndPrivate) {
  const app::FirewallProfiles home{app::fw::profile_private, false, true, false};
  auto blocking = program_rule();
  blocking.allow = false;
  auto disabled = program_rule();
  disabled.enabled = false;
  auto outbound = program_rule();
  outbound.inbound = false;
  auto public_only = program_rule();
  public_only.profiles = app::fw::profile_public;
  auto other = program_rule();
  other.application_path = "C:\\other.exe";
  auto capitals = program_rule();
  capitals.application_path = "c:\\PROGRAM FILES\\orvane pc\\ORVANE-PC.exe";

  struct Case {
    const char* name;
    std::vector<FirewallRuleInfo> rules;
    bool allow, block, wide;
  };
  const Case cases[] = {
      {"none", {}, false, false, false},
      {"allow", {program_rule()}, true, false, false},
      {"allow and block", {program_rule(), blocking}, true, true, false},
      {"disabled, outbound, other program", {disabled, outbound, other}, false, false, false},
      // Open on the public profile alone: no allow on the private one, but wide.
      {"public only", {public_only}, false, false, true},
      {"other case", {capitals}, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = app::firewall_state_from(home, c.rules, program, lower);
    EXPECT_EQ(state.allow_rule, c.allow);
    EXPECT_EQ(state.block_rule, c.block);
    EXPECT_EQ(state.wide_rule, c.wide);
  }
}

TEST(ClassifyFirewall, FirstMatchWins) {
  const auto state = [](bool on, bool pub, bool dom, bool allow, bool block, bool wide) {
    return FirewallState{on, pub, dom, allow, block, wide};
  };
  struct Case {
    const char* name;
    std::optional<FirewallState> state;
    std::optional<FirewallClass> expected;
  };
  const Case cases[] = {
      {"unknown", std::nullopt, std::nullopt},
      {"off, whatever the rest", state(false, true, true, false, true, true), std::nullopt},
      {"public even with rules", state(true, true, false, true, false, false), FirewallClass::UsePrivateNetwork},
      {"domain", state(true, false, true, true, false, true), FirewallClass::CompanyNetwork},
      {"narrow allow", state(true, false, false, true, false, false), std::nullopt},
      {"wide allow", state(true, false, false, true, false, true), FirewallClass::NarrowRule},
      {"allow and block", state(true, false, false, true, true, false), FirewallClass::AddRule},
      {"block only", state(true, false, false, false, true, false), FirewallClass::AddRule},
      {"no rule", state(true, false, false, false, false, false), FirewallClass::AddRule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::classify_firewall(c.state), c.expected);
  }
}

TEST(RdpPortExposure, FromTheEnableBitTheFirewallAndTheGroupRules) {
  const std::string group = std::string(app::rdp_rule_groups[0]);
  const RdpGroupRule allow{group, true, true, true};
  const RdpGroupRule other_group{std::string(app::rdp_rule_groups[1]), true, true, true};
  const RdpGroupRule disabled{group, true, false, true};
  const RdpGroupRule blocking{group, true, true, false};
  const RdpGroupRule outbound{group, false, true, true};
  const RdpGroupRule foreign{"@FirewallAPI.dll,-28753", true, true, true};
  const RdpGroupRule lower_case{"@firewallapi.dll,-28752", true, true, true};
  struct Case {
    const char* name;
    bool enabled, on;
    std::vector<RdpGroupRule> rules;
    RdpPortExposure expected;
  };
  const Case cases[] = {
      {"off", false, true, {allow}, RdpPortExposure::Closed},
      {"firewall off", true, false, {}, RdpPortExposure::FirewallOff},
      {"allow", true, true, {disabled, allow}, RdpPortExposure::OpenByRule},
      {"second group", true, true, {other_group}, RdpPortExposure::OpenByRule},
      {"disabled, blocking, outbound", true, true, {disabled, blocking, outbound}, RdpPortExposure::Closed},
      {"not a group of its own", true, true, {foreign, lower_case}, RdpPortExposure::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::rdp_port_exposure(c.enabled, c.on, c.rules), c.expected);
  }
}

TEST(RdpPortExposure, ReadsThatFailed) {
  const FirewallState on{true, false, false, false, false, false};
  const FirewallState off{};
  const std::vector<RdpGroupRule> open{{std::string(app::rdp_rule_groups[0]), true, true, true}};
  struct Case {
    const char* name;
    std::optional<FirewallState> state;
    std::optional<std::vector<RdpGroupRule>> rules;
    RdpPortExposure expected;
  };
  const Case cases[] = {
      {"nothing read", std::nullopt, std::nullopt, RdpPortExposure::Closed},
      {"only rules, open", std::nullopt, open, RdpPortExposure::OpenByRule},
      {"only rules, none", std::nullopt, std::vector<RdpGroupRule>{}, RdpPortExposure::Closed},
      {"only state, on", on, std::nullopt, RdpPortExposure::Closed},
      {"only state, off", off, std::nullopt, RdpPortExposure::FirewallOff},
      {"both, on", on, open, RdpPortExposure::OpenByRule},
      {"both, off", off, open, RdpPortExposure::FirewallOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::rdp_exposure_from(true, c.state, c.rules), c.expected);
    EXPECT_EQ(app::rdp_exposure_from(false, c.state, c.rules), RdpPortExposure::Closed);
  }
}

TEST(FirewallTexts, LogNamesAndComErrors) {
  EXPECT_EQ(app::firewall_class_log_text(std::nullopt), "None");
  EXPECT_EQ(app::firewall_class_log_text(FirewallClass::UsePrivateNetwork), "Some(UsePrivateNetwork)");
  EXPECT_EQ(app::firewall_class_log_text(FirewallClass::CompanyNetwork), "Some(CompanyNetwork)");
  EXPECT_EQ(app::firewall_class_log_text(FirewallClass::AddRule), "Some(AddRule)");
  EXPECT_EQ(app::firewall_class_log_text(FirewallClass::NarrowRule), "Some(NarrowRule)");
  EXPECT_EQ(app::rdp_port_exposure_name(RdpPortExposure::Closed), "Closed");
  EXPECT_EQ(app::rdp_port_exposure_name(RdpPortExposure::OpenByRule), "OpenByRule");
  EXPECT_EQ(app::rdp_port_exposure_name(RdpPortExposure::FirewallOff), "FirewallOff");

  EXPECT_EQ(app::com_error_text(0x80004001u, "Not implemented\r\n"), "Not implemented (0x80004001)");
  EXPECT_EQ(app::com_error_text(0x80070005u, "액세스가 거부되었습니다.\n"), "액세스가 거부되었습니다. (0x80070005)");
  EXPECT_EQ(app::com_error_text(0x8000FFFFu, std::nullopt), "(0x8000FFFF)");
  EXPECT_EQ(app::com_error_text(0x1u, "\r\n"), "(0x00000001)");
}

}  // namespace
