// Under Wine the firewall's automation object exists but answers E_NOTIMPL to the profile and
// rule calls, so only the error paths are reachable here; the rule logic is tested natively.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/win32/elevated_switches.hpp"
#include "app/win32/firewall_com.hpp"
#include "app/win32/win_probes.hpp"
#include "core/log/log.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace app = orvane::app;
namespace log = orvane::core::log;

constexpr std::string_view not_implemented = "(0x80004001)";

void skip_unless_wine() {
  if (!app::running_under_wine()) GTEST_SKIP() << "would read or change the real firewall";
}

std::string file_text(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) text.append(buffer, n);
  return text;
}

TEST(ComErrorText, SystemMessageWithoutItsLineBreakThenTheCode) {
  const std::string text = app::com_error_text(E_NOTIMPL);
  EXPECT_TRUE(text.ends_with(" (0x80004001)") || text == "(0x80004001)") << text;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  // No message for a made-up code: the code alone.
  EXPECT_EQ(app::com_error_text(static_cast<HRESULT>(0xA0DE0001u)), "(0xA0DE0001)");
}

TEST(LowerCaseText, DecodedCharactersAreLowerCased) {
  EXPECT_EQ(app::lower_case_text("C:\\Program Files\\ÄPFEL\\ΑΘΗΝΑ\\ОРВАН.EXE"), "c:\\program files\\äpfel\\αθηνα\\орван.exe");
  EXPECT_TRUE(app::same_program_path("C:\\Users\\ÉLODIE\\orvane-pc.exe", "c:\\users\\élodie\\ORVANE-PC.EXE",
                                     app::lower_case_text));
  EXPECT_FALSE(app::same_program_path("C:\\Users\\ELODIE\\orvane-pc.exe", "c:\\users\\élodie\\orvane-pc.exe",
                                      app::lower_case_text));
  EXPECT_EQ(app::lower_case_text(""), "");
}

TEST(FirewallCom, ReadsAndChangesReportTheComError) {
  skip_unless_wine();
  const auto path = app::program_path_text();
  ASSERT_TRUE(path.has_value());
  const auto state = app::read_firewall_state(*path);
  ASSERT_FALSE(state.has_value());
  EXPECT_TRUE(state.error().ends_with(not_implemented)) << state.error();
  const auto rules = app::list_rdp_group_rules();
  ASSERT_FALSE(rules.has_value());
  EXPECT_TRUE(rules.error().ends_with(not_implemented)) << rules.error();
  const auto closed = app::close_rdp_port();
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().ends_with(not_implemented)) << closed.error();
  const auto repaired = app::repair_program_rules();
  ASSERT_FALSE(repaired.has_value());
  EXPECT_TRUE(repaired.error().ends_with(not_implemented)) << repaired.error();
}

TEST(FirewallCom, ThreadBodiesLogOneWarningAndGiveUnknown) {
  skip_unless_wine();
  {
    log::Capture capture;
    EXPECT_FALSE(app::firewall_state_thread(*app::program_path_text()).has_value());
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::warn);
    EXPECT_EQ(events[0].target, "orvane_pc::firewall::windows_impl");
    EXPECT_EQ(events[0].text, "방화벽 상태를 읽지 못함: " + app::com_error_text(E_NOTIMPL));
  }
  {
    log::Capture capture;
    EXPECT_FALSE(app::rdp_rule_state_thread().has_value());
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::warn);
    EXPECT_EQ(events[0].target, "orvane_pc::firewall::windows_impl");
    EXPECT_EQ(events[0].text, "원격 데스크톱 방화벽 규칙을 읽지 못함: " + app::com_error_text(E_NOTIMPL));
  }
}

TEST(FirewallCom, WorkersSeeUnknownAndClosed) {
  skip_unless_wine();
  app::WinFirewallAccess access;
  EXPECT_EQ(app::check_firewall_class(access), std::nullopt);
  EXPECT_FALSE(app::read_rdp_rules_apart(access).has_value());
}

TEST(ElevatedSwitches, AChangeThatFailsExitsOneWithItsTextOnTheErrorStream) {
  skip_unless_wine();
  struct Case {
    std::vector<std::wstring_view> arguments;
  };
  const Case cases[] = {{{L"--firewall-fix"}}, {{L"--rdp-port-close"}}, {{L"--rdp-port-close", L"--firewall-fix"}}};
  for (const auto& c : cases) {
    std::FILE* errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(app::run_elevated_switch(c.arguments, errors), 1);
    const std::string text = file_text(errors);
    std::fclose(errors);
    EXPECT_TRUE(text.ends_with(std::string(not_implemented) + "\n")) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  }
}

TEST(ElevatedSwitches, WithoutASwitchNothingRuns) {
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  const std::vector<std::wstring_view> arguments{L"--Firewall-Fix", L"--rdp-port-close=1", L"x"};
  EXPECT_EQ(app::run_elevated_switch(arguments, errors), std::nullopt);
  EXPECT_EQ(file_text(errors), "");
  std::fclose(errors);
}

}  // namespace
