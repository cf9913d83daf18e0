#include "app/win32/elevated_relaunch.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/temp_folder.hpp"

namespace {

namespace app = orvane::app;
using namespace std::chrono_literals;
using orvane::test::set_env;
using orvane::test::TempFolder;

const std::filesystem::path helper = ORVANE_ELEVATED_HELPER;

std::wstring recorded_arguments(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

class ElevatedRelaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = folder_.path() / "arguments.txt";
    set_env("ORVANE_HELPER_OUT", out_.string());
  }
  void TearDown() override {
    set_env("ORVANE_HELPER_OUT", "");
    set_env("ORVANE_HELPER_MODE", "");
  }
  TempFolder folder_;
  std::filesystem::path out_;
};

TEST_F(ElevatedRelaunch, ExitCodeZeroIsSuccessAndTheCopyGetsOnlyTheSwitch) {
  set_env("ORVANE_HELPER_MODE", "exit0");
  EXPECT_TRUE(app::relaunch_elevated_at(helper, app::ElevatedChange::FirewallFix).has_value());
  EXPECT_EQ(recorded_arguments(out_), L"--firewall-fix\n");
  EXPECT_TRUE(app::relaunch_elevated_at(helper, app::ElevatedChange::RdpPortClose).has_value());
  EXPECT_EQ(recorded_arguments(out_), L"--rdp-port-close\n");
}

TEST_F(ElevatedRelaunch, ExitCodeOneIsTheRuleError) {
  set_env("ORVANE_HELPER_MODE", "exit1");
  const auto result = app::relaunch_elevated_at(helper, app::ElevatedChange::FirewallFix);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "규칙을 고치지 못했습니다(코드 1)");
  EXPECT_FALSE(result.error().declined());
}

TEST_F(ElevatedRelaunch, ACopyThatOutlivesTheWaitReadsStillActive) {
  const std::string release_name = "Local\\OrvaneHelperRelease" + std::to_string(GetCurrentProcessId());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, release_name.c_str());
  ASSERT_NE(release, nullptr);
  set_env("ORVANE_HELPER_RELEASE", release_name);
  set_env("ORVANE_HELPER_MODE", "wait");
  const auto result = app::relaunch_elevated_at(helper, app::ElevatedChange::FirewallFix, 300ms);
  SetEvent(release);  // lets the helper end
  CloseHandle(release);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "규칙을 고치지 못했습니다(코드 259)");
}

}  // namespace
