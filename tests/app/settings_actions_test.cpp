#include "app/settings_actions.hpp"

#include <gtest/gtest.h>

#include "app/texts.hpp"
#include "app_fixture.hpp"
#include "core/log/log.hpp"
#include "support/eventually.hpp"
#include "support/fake_platform.hpp"
#include "support/seed_phone.hpp"

namespace {

namespace app = orvane::app;
namespace core = orvane::core;
using orvane::test::app_fixture::AppTest;
using Strings = std::vector<std::string>;

TEST(FirewallNoticeDue, ClassAgainstStoredKey) {
  using FC = app::FirewallClass;
  struct Case {
    std::optional<FC> firewall_class;
    std::string_view stored;
    bool due;
  };
  const std::vector<Case> cases = {
      {FC::UsePrivateNetwork, "", true}, {FC::UsePrivateNetwork, "public", false},
      {FC::CompanyNetwork, "public", true}, {FC::CompanyNetwork, "domain", false},
      {FC::AddRule, "narrow", true},     {FC::AddRule, "rule", false},
      {FC::NarrowRule, "rule", true},    {FC::NarrowRule, "narrow", false},
      {std::nullopt, "", false},         {std::nullopt, "rule", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(app::firewall_notice_due(c.firewall_class, c.stored), c.due);
  }
}

TEST_F(AppTest, KeepAwakeFailureIsLoggedAndTheSettingStaysSaved) {
  start_service();
  desktop_->keep_awake_works = false;
  core::log::Capture capture;
  EXPECT_TRUE(app::set_allow_remote(*desktop_, *state_.service, true));
  EXPECT_TRUE(settings().allow_remote);
  EXPECT_TRUE(capture.contains(core::log::Level::warn, "orvane_pc", "절전 막기 설정 실패"));
}

TEST_F(AppTest, RemoteDesktopStateIsRecomputedOnlyAfterASuccessfulSave) {
  auto probe = std::make_shared<orvane::test::FakeRdpProbe>(orvane::test::FakeRdpProbe::bits(3389, true, true));
  start_service(probe);
  ASSERT_TRUE(orvane::test::eventually([&] { return state_.service->rdp_status().port == 3389; }));
  const int before = probe->calls();
  EXPECT_TRUE(app::set_allow_rdp(*desktop_, *state_.service, true));
  EXPECT_EQ(probe->calls(), before + 1);
  EXPECT_EQ(state_.service->rdp_status().state, orvane::proto::RdpAvailability::Ready);

  break_settings_file();
  EXPECT_FALSE(app::set_allow_rdp(*desktop_, *state_.service, false));
  EXPECT_EQ(probe->calls(), before + 1);
  EXPECT_TRUE(settings().allow_rdp);
  EXPECT_EQ(desktop_->count_of("error:"), 1u);
}

TEST_F(AppTest, ViewNoticeThatCannotBeRecordedIsShownEachTime) {
  start_service();
  break_settings_file();
  app::show_view_notice_once(*desktop_, *state_.service);
  app::show_view_notice_once(*desktop_, *state_.service);
  EXPECT_EQ(desktop_->count_of("balloon:"), 2u);
  EXPECT_FALSE(settings().view_notice_shown);
}

TEST_F(AppTest, NoAwayNoticeWithoutAccesses) {
  start_service();
  desktop_->balloons_work = false;
  EXPECT_TRUE(app::show_away_access_notice(*desktop_, *state_.service));
  EXPECT_EQ(desktop_->count_of("balloon:"), 0u);
}

TEST_F(AppTest, SnapshotCopiesPhonesAndSettingsAndCountsViewingOnlyWithAPhone) {
  orvane::test::seed_phone(folder_, "phone-b");
  orvane::test::seed_phone(folder_, "phone-a");
  start_service();
  change_settings([](core::Settings& s) {
    s.allow_screen_view = false;
    s.launch_at_login = false;
    s.allow_remote = true;
    s.allow_rdp = true;
  });
  std::atomic<bool> viewing{true};
  auto status = app::tray_status_snapshot(*state_.service, viewing);
  EXPECT_EQ(status.phones, (std::vector<app::TrayPhone>{{"phone-b", "Test phone"}, {"phone-a", "Test phone"}}));
  EXPECT_FALSE(status.connected_phone.has_value());
  // A flag left from a phone that is gone doesn't make the tray show one watching.
  EXPECT_FALSE(status.viewing);
  EXPECT_FALSE(status.connected_remote);
  EXPECT_FALSE(status.allow_screen_view);
  EXPECT_FALSE(status.launch_at_login);
  EXPECT_TRUE(status.allow_remote);
  EXPECT_TRUE(status.allow_rdp);
}

}  // namespace
