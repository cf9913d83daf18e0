#include "app/elevation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace app = orvane::app;
using app::ElevatedChange;

TEST(ElevatedChangeOf, WholeExactArgumentsAndTheFixFirst) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::optional<ElevatedChange> change;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"orvane-pc.exe"}, std::nullopt},
      {{"orvane-pc.exe", "--firewall-fix"}, ElevatedChange::FirewallFix},
      {{"orvane-pc.exe", "--rdp-port-close"}, ElevatedChange::RdpPortClose},
      {{"--rdp-port-close", "x", "--firewall-fix"}, ElevatedChange::FirewallFix},
      {{"--firewall-fix", "--rdp-port-close"}, ElevatedChange::FirewallFix},
      {{"--Firewall-Fix", "--firewall-fix=1", " --firewall-fix", "--rdp-port-close2"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::span<const std::string_view> arguments(c.arguments);
    EXPECT_EQ(app::elevated_change_of(arguments, app::firewall_fix_switch, app::rdp_port_close_switch), c.change);
  }
  EXPECT_EQ(app::elevated_switch(ElevatedChange::FirewallFix), "--firewall-fix");
  EXPECT_EQ(app::elevated_switch(ElevatedChange::RdpPortClose), "--rdp-port-close");
}

TEST(RelaunchResult, ExitCodes) {
  EXPECT_TRUE(app::relaunch_result_from_exit(0u).has_value());
  struct Case {
    std::optional<std::uint32_t> exit_code;
    const char* text;
  };
  const Case cases[] = {
      {1u, "규칙을 고치지 못했습니다(코드 1)"},
      {std::nullopt, "규칙을 고치지 못했습니다(코드 1)"},  // no process handle came back
      {app::still_active_code, "규칙을 고치지 못했습니다(코드 259)"},  // outlived the wait
      {0xC0000005u, "규칙을 고치지 못했습니다(코드 3221225477)"},
  };
  for (const auto& c : cases) {
    const auto result = app::relaunch_result_from_exit(c.exit_code);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, c.text);
    EXPECT_FALSE(result.error().system_code.has_value());
    EXPECT_FALSE(result.error().declined());
  }
  EXPECT_TRUE((app::RelaunchError{1223u, "cancelled"}.declined()));
  EXPECT_FALSE((app::RelaunchError{5u, "denied"}.declined()));
}

}  // namespace
