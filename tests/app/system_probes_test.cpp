#include "app/system_probes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "core/platform.hpp"

namespace orvane::app {
namespace {

namespace bits = core::rdp_probe_bits;

TEST(RdpAvailabilityWord, EditionPolicySettingAndPort) {
  const struct {
    const char* what;
    RdpRegistryValues values;
    std::uint32_t word;
  } cases[] = {
      {"Professional, enabled by setting", {"Professional", std::nullopt, 0, std::nullopt},
       3389 | bits::supported | bits::enabled},
      {"Home edition", {"Core", std::nullopt, 0, std::nullopt}, 3389 | bits::enabled},
      {"Home single language", {"CoreSingleLanguage", 1, 1, 4000}, 4000},
      {"lower-case core can host", {"core", std::nullopt, std::nullopt, std::nullopt}, 3389 | bits::supported},
      {"short edition text", {"Cor", std::nullopt, std::nullopt, std::nullopt}, 3389 | bits::supported},
      {"no edition", {std::nullopt, std::nullopt, 0, std::nullopt}, 3389 | bits::enabled},
      {"empty edition", {"", std::nullopt, 0, std::nullopt}, 3389 | bits::enabled},
      {"policy wins", {"Enterprise", 1, 0, std::nullopt}, 3389 | bits::supported},
      {"policy enables", {"Enterprise", 0, 1, std::nullopt}, 3389 | bits::supported | bits::enabled},
      {"denied by setting", {"Enterprise", std::nullopt, 1, std::nullopt}, 3389 | bits::supported},
      {"nothing readable", {"Enterprise", std::nullopt, std::nullopt, std::nullopt}, 3389 | bits::supported},
      {"port 0", {"Enterprise", std::nullopt, std::nullopt, 0}, 3389 | bits::supported},
      {"port 70000", {"Enterprise", std::nullopt, std::nullopt, 70000}, 3389 | bits::supported},
      {"port 1", {"Enterprise", std::nullopt, std::nullopt, 1}, 1 | bits::supported},
      {"port 65535", {"Enterprise", std::nullopt, std::nullopt, 65535}, 65535 | bits::supported},
  };
  for (const auto& c : cases) EXPECT_EQ(rdp_availability_word(c.values), c.word) << c.what;
}

TEST(RegistryDword, OnlyFourByteDwordsCount) {
  const std::array<std::uint8_t, 4> four{0x01, 0x02, 0x03, 0x04};
  const std::array<std::uint8_t, 8> eight{1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(registry_dword(registry_type::dword, four), 0x04030201u);
  EXPECT_EQ(registry_dword(registry_type::dword_big_endian, four), 0x01020304u);
  EXPECT_EQ(registry_dword(registry_type::qword, eight), std::nullopt);
  EXPECT_EQ(registry_dword(registry_type::dword, eight), std::nullopt);
  EXPECT_EQ(registry_dword(registry_type::dword, std::span(four).first(3)), std::nullopt);
  EXPECT_EQ(registry_dword(registry_type::sz, four), std::nullopt);
  EXPECT_EQ(registry_dword(0, four), std::nullopt);  // REG_NONE
  EXPECT_TRUE(is_registry_text(registry_type::sz));
  EXPECT_TRUE(is_registry_text(registry_type::expand_sz));
  EXPECT_TRUE(is_registry_text(registry_type::multi_sz));
  EXPECT_FALSE(is_registry_text(registry_type::dword));
  EXPECT_FALSE(is_registry_text(3));  // REG_BINARY
}

TEST(ConsoleState, ActiveUnlockedConsoleOnly) {
  const SessionInfoReply unlocked{232, 1, 1};
  const SessionInfoReply locked{232, 1, 0};
  const struct {
    const char* what;
    std::optional<std::uint32_t> own;
    std::uint32_t console;
    std::optional<SessionInfoReply> reply;
    std::uint8_t state;
  } cases[] = {
      {"unlocked console", 1, 1, unlocked, 1},
      {"locked console", 1, 1, locked, 0},
      {"remote session, nobody at the console", 2, 1, unlocked, 0},
      {"no console session", 1, no_console_session, unlocked, 2},
      {"own session unknown", std::nullopt, 1, unlocked, 2},
      {"query failed", 1, 1, std::nullopt, 2},
      {"short buffer", 1, 1, SessionInfoReply{231, 1, 1}, 2},
      {"other level", 1, 1, SessionInfoReply{232, 2, 1}, 2},
      {"unknown flags", 1, 1, SessionInfoReply{232, 1, -1}, 2},
      {"longer buffer", 1, 1, SessionInfoReply{240, 1, 1}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(console_state_from(c.own, c.console, c.reply), c.state) << c.what;
}

TEST(RestartSignOn, PolicyBeforeUserOptOut) {
  EXPECT_EQ(restart_sign_on_from(std::nullopt, std::nullopt), RestartSignOnState::NotOff);
  EXPECT_EQ(restart_sign_on_from(1, 1), RestartSignOnState::OffByPolicy);
  EXPECT_EQ(restart_sign_on_from(1, std::nullopt), RestartSignOnState::OffByPolicy);
  EXPECT_EQ(restart_sign_on_from(0, 1), RestartSignOnState::OffByUser);
  EXPECT_EQ(restart_sign_on_from(2, 0), RestartSignOnState::NotOff);
  EXPECT_EQ(restart_sign_on_from(std::nullopt, 1), RestartSignOnState::OffByUser);
  EXPECT_EQ(restart_sign_on_name(RestartSignOnState::NotOff), "NotOff");
  EXPECT_EQ(restart_sign_on_name(RestartSignOnState::OffByUser), "OffByUser");
  EXPECT_EQ(restart_sign_on_name(RestartSignOnState::OffByPolicy), "OffByPolicy");
}

TEST(RestartSignOn, TextsForTheOffStates) {
  constexpr std::string_view a =
      "이 PC는 다시 켜진 뒤 누군가 로그인하기 전까지 밖에서 접속할 수 없습니다.\n\nWindows에는 다시 시작하거나 업데이트한 "
      "뒤 직전 사용자를 저절로 로그인시키고 곧바로 잠그는 기능이 있습니다. 이 기능이 켜져 있으면 PC가 다시 켜져도 Orvane "
      "PC가 저절로 시작해 밖에서 다시 접속할 수 있습니다.";
  constexpr std::string_view b =
      "정전으로 꺼졌다 켜진 경우처럼 Windows가 스스로 다시 시작한 것이 아닐 때는, 이 기능이 켜져 있어도 로그인이 "
      "필요합니다.";
  EXPECT_EQ(restart_sign_on_text(RestartSignOnState::NotOff), std::nullopt);
  EXPECT_EQ(restart_sign_on_text(RestartSignOnState::OffByUser),
            std::string(a) +
                " 지금은 꺼져 있습니다.\n\n켜는 곳: Windows 설정 > 계정 > 로그인 옵션의 추가 설정에서, 업데이트 뒤 내 로그인 "
                "정보로 설정을 자동으로 마치는 항목.\n\n" +
                std::string(b) + "\n\nWindows 설정의 로그인 옵션을 열까요?");
  EXPECT_EQ(restart_sign_on_text(RestartSignOnState::OffByPolicy),
            std::string(a) +
                " 이 PC에서는 그 기능이 정책으로 막혀 있습니다(회사나 관리자가 정한 설정이라 여기서 바꿀 수 없습니다).\n\n" +
                std::string(b));
}

TEST(Autostart, NameFromTheVariableAndTheQuotedPath) {
  EXPECT_EQ(autostart_value_name_from(std::nullopt), "Orvane PC");
  EXPECT_EQ(autostart_value_name_from("Orvane PC (test)"), "Orvane PC (test)");
  EXPECT_EQ(autostart_value_name_from(""), "");
  EXPECT_EQ(autostart_value_name_from("\xFF"), "Orvane PC");
  EXPECT_EQ(autostart_command("C:\\Program Files\\Orvane PC\\orvane-pc.exe"),
            "\"C:\\Program Files\\Orvane PC\\orvane-pc.exe\"");
}

TEST(FormatBtAddress, MostSignificantByteFirst) {
  EXPECT_EQ(format_bt_address(0x001A7DDA7113), "00:1A:7D:DA:71:13");
  EXPECT_EQ(format_bt_address(0), "00:00:00:00:00:00");
  EXPECT_EQ(format_bt_address(0xFFFF'FFFFFFFFFFFF), "FF:FF:FF:FF:FF:FF");
}

TEST(UtcOffset, FromTheZoneAnswer) {
  EXPECT_EQ(utc_offset_from(0, -540, 0, 0), 32400);  // Korea: no daylight saving
  EXPECT_EQ(utc_offset_from(1, -60, 0, -60), 3600);  // Central Europe in winter
  EXPECT_EQ(utc_offset_from(2, -60, 0, -60), 7200);  // and in summer
  EXPECT_EQ(utc_offset_from(2, 300, 0, -60), -14400);
  EXPECT_EQ(utc_offset_from(0xFFFFFFFF, 0, 0, 0), 0);  // the call failed
  EXPECT_EQ(utc_offset_from(0xFFFFFFFF, 480, 0, -60), -28800);
}

}  // namespace
}  // namespace orvane::app
