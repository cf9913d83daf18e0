#include "app/app_handler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/texts.hpp"
#include "app/tray_menu.hpp"
#include "app_fixture.hpp"
#include "core/log/log.hpp"
#include "support/eventually.hpp"
#include "support/fake_platform.hpp"
#include "support/seed_phone.hpp"

namespace {

namespace app = orvane::app;
namespace core = orvane::core;
namespace ev = orvane::app::app_event;
namespace ta = orvane::app::tray_action;
using orvane::test::describe_events;
using orvane::test::app_fixture::AppTest;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr app::ControlFlow wait{};
constexpr app::ControlFlow exit_with(int code) { return {app::ControlFlow::Kind::Exit, {}, code}; }

// --- start, quit and the events around them

TEST_F(AppTest, EventsBeforeTheLoopStartsAreDroppedAndTheStartBuildsTheTray) {
  start_service();
  EXPECT_EQ(handle(ev::Refresh{}), wait);
  EXPECT_EQ(handle(ev::Firewall{true, app::FirewallClass::AddRule}), wait);
  EXPECT_EQ(act(ta::Quit{}), wait);
  EXPECT_TRUE(desktop_->calls().empty());
  EXPECT_TRUE(state_.service.has_value());

  state_.icon_size = 20;
  EXPECT_EQ(handle(app::loop_event::Started{}), wait);
  EXPECT_EQ(desktop_->calls(), (Strings{"build_tray:20", "update_tray", "firewall_item:none", "rdp_port_item:0",
                                        "sign_in_item:none"}));
  EXPECT_TRUE(settings().firewall_notice.empty());
}

TEST_F(AppTest, TrayThatCannotBeBuiltIsShownAndEndsTheProgramWithOne) {
  start_service();
  desktop_->tray_build_error = "no shell";
  EXPECT_EQ(handle(app::loop_event::Started{}), exit_with(1));
  EXPECT_EQ(desktop_->calls(), (Strings{"build_tray:16", "error:트레이 아이콘을 만들 수 없습니다.\nno shell"}));
  desktop_->clear_calls();
  EXPECT_EQ(handle(ev::Refresh{}), exit_with(1));
  EXPECT_TRUE(desktop_->calls().empty());
}

TEST_F(AppTest, SignInItemShowsOnlyWhileOutsideAccessIsOnAndSignInIsOff) {
  start_service();
  change_settings([](core::Settings& s) { s.allow_remote = true; });
  state_.sign_on_state = app::RestartSignOnState::OffByPolicy;
  handle(app::loop_event::Started{});
  EXPECT_EQ(desktop_->calls_of("sign_in_item:"), Strings{std::string(app::sign_in_item_text)});
}

TEST_F(AppTest, QuitStopsTheServiceBeforeTheTrayGoesAndDropsLaterEvents) {
  start_app();
  std::optional<core::ServiceStatus> status_at_drop;
  auto shared = state_.service->shared;
  desktop_->on_drop_tray = [&] { status_at_drop = shared->status.current(); };

  EXPECT_EQ(act(ta::Quit{}), exit_with(0));
  ASSERT_TRUE(status_at_drop.has_value());
  EXPECT_TRUE(std::holds_alternative<core::service_status::Stopped>(*status_at_drop));
  EXPECT_FALSE(state_.service.has_value());
  EXPECT_EQ(desktop_->calls(), Strings{"drop_tray"});  // no redraw after Quit

  desktop_->clear_calls();
  EXPECT_EQ(handle(ev::Refresh{}), exit_with(0));
  EXPECT_EQ(act(ta::ShowStatus{}), exit_with(0));
  EXPECT_EQ(handle(ev::Menu{"quit"}), exit_with(0));
  EXPECT_TRUE(desktop_->calls().empty());
}

TEST_F(AppTest, MenuClickIsMappedAndFollowedByAForcedRedraw) {
  start_app();
  desktop_->menu_actions["screen_view"] = ta::SetScreenView{false};
  handle(ev::Menu{"screen_view"});
  EXPECT_EQ(desktop_->calls(), (Strings{"menu_action:screen_view", "update_tray_forced"}));
  EXPECT_FALSE(settings().allow_screen_view);
  EXPECT_FALSE(desktop_->last_drawn()->allow_screen_view);

  desktop_->clear_calls();
  handle(ev::Menu{"unknown"});
  EXPECT_EQ(desktop_->calls(), (Strings{"menu_action:unknown", "update_tray_forced"}));
}

// --- firewall

TEST_F(AppTest, FirewallBoxByNotifyClassAndStoredKey) {
  using FC = app::FirewallClass;
  struct Case {
    bool packaged;
    bool notify;
    std::optional<FC> firewall_class;
    std::string stored;
    std::optional<FC> shown_item;
    bool box;
    std::string stored_after;
  };
  const std::vector<Case> cases = {
      {false, true, FC::AddRule, "", FC::AddRule, true, "rule"},
      {false, true, FC::AddRule, "rule", FC::AddRule, false, "rule"},
      {false, true, FC::AddRule, "public", FC::AddRule, true, "rule"},
      {false, true, FC::UsePrivateNetwork, "", FC::UsePrivateNetwork, true, "public"},
      {false, true, FC::CompanyNetwork, "domain", FC::CompanyNetwork, false, "domain"},
      {false, true, FC::NarrowRule, "rule", FC::NarrowRule, true, "narrow"},
      // The re-checks never show a box and never write a key, except to clear it.
      {false, false, FC::AddRule, "", FC::AddRule, false, ""},
      {false, false, FC::AddRule, "public", FC::AddRule, false, "public"},
      {false, false, std::nullopt, "rule", std::nullopt, false, ""},
      {false, true, std::nullopt, "rule", std::nullopt, false, ""},
      {false, true, std::nullopt, "", std::nullopt, false, ""},
      // A packaged installation doesn't change the firewall: nothing to offer for rules.
      {true, true, FC::AddRule, "", std::nullopt, false, ""},
      {true, true, FC::NarrowRule, "narrow", std::nullopt, false, ""},
      {true, true, FC::UsePrivateNetwork, "", FC::UsePrivateNetwork, true, "public"},
  };
  start_app();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "packaged " << c.packaged << " notify " << c.notify << " class "
                                    << (c.firewall_class ? static_cast<int>(*c.firewall_class) : 255) << " stored '"
                                    << c.stored << "'");
    change_settings([&](core::Settings& s) { s.firewall_notice = c.stored; });
    state_.packaged = c.packaged;
    desktop_->clear_calls();
    handle(ev::Firewall{c.notify, c.firewall_class});
    EXPECT_EQ(state_.firewall_class, c.shown_item);
    Strings boxes;
    if (c.box) boxes.emplace_back(app::firewall_box_text(*c.firewall_class));
    EXPECT_EQ(desktop_->calls_of("box:"), boxes);
    EXPECT_EQ(desktop_->count_of("firewall_item:"), 1u);
    EXPECT_EQ(settings().firewall_notice, c.stored_after);
  }
}

TEST_F(AppTest, FirewallBoxComesBackAfterTheSituationWasResolved) {
  start_app();
  const ev::Firewall add_rule{true, app::FirewallClass::AddRule};
  handle(add_rule);
  handle(add_rule);
  EXPECT_EQ(desktop_->count_of("box:"), 1u);
  handle(ev::Firewall{false, std::nullopt});
  handle(add_rule);
  EXPECT_EQ(desktop_->count_of("box:"), 2u);
}

TEST_F(AppTest, FirewallKeyThatCannotBeSavedIsLogged) {
  start_app();
  break_settings_file();
  core::log::Capture capture;
  handle(ev::Firewall{true, app::FirewallClass::AddRule});
  EXPECT_EQ(desktop_->count_of("box:"), 1u);
  bool logged = false;
  for (const auto& e : capture.events()) {
    logged |= e.level == core::log::Level::warn && e.target == "orvane_pc" &&
              e.text.starts_with("방화벽 안내 기록 실패: ");
  }
  EXPECT_TRUE(logged);
}

TEST_F(AppTest, FirewallAndExposureBeforeTheTrayAreAppliedWhenItIsBuilt) {
  // The values arrive between the loop's start and the tray (a failed build keeps them too).
  start_service();
  handle(app::loop_event::Started{});
  state_.tray = false;
  handle(ev::Firewall{false, app::FirewallClass::CompanyNetwork});
  handle(ev::RdpExposure{app::RdpPortExposure::FirewallOff});
  EXPECT_EQ(state_.firewall_class, app::FirewallClass::CompanyNetwork);
  EXPECT_EQ(state_.exposure, app::RdpPortExposure::FirewallOff);
}

TEST_F(AppTest, ExposureOpenByRuleIsNotOfferedWhenPackaged) {
  start_app();
  handle(ev::RdpExposure{app::RdpPortExposure::OpenByRule});
  state_.packaged = true;
  handle(ev::RdpExposure{app::RdpPortExposure::OpenByRule});
  handle(ev::RdpExposure{app::RdpPortExposure::FirewallOff});
  EXPECT_EQ(desktop_->calls_of("rdp_port_item:"), (Strings{"1", "0", "2"}));
}

TEST_F(AppTest, FirewallAndPortItemsStartTheirWorkersWithTheShownValues) {
  start_app();
  handle(ev::RdpExposure{app::RdpPortExposure::OpenByRule});
  act(ta::FirewallItem{app::FirewallClass::NarrowRule});
  act(ta::RdpPortItem{});
  EXPECT_EQ(desktop_->calls_of("firewall_action:"), Strings{"3"});
  EXPECT_EQ(desktop_->calls_of("rdp_port_action:"), Strings{"1"});
  EXPECT_EQ(desktop_->hook_proxies().size(), 2u);
}

// --- notices and their throttles

TEST_F(AppTest, OutsideConnectionNoticeOncePerPhoneNameWithinAMinute) {
  start_app();
  const auto pixel = app::remote_connected_balloon_text("Pixel");
  handle(ev::RemoteConnected{"Pixel"});
  desktop_->advance(59s);
  handle(ev::RemoteConnected{"Pixel"});
  desktop_->advance(1s);
  handle(ev::RemoteConnected{"Pixel"});
  handle(ev::RemoteConnected{"Galaxy"});
  handle(ev::RemoteConnected{"Pixel"});
  EXPECT_EQ(desktop_->calls_of("balloon:"),
            (Strings{pixel, pixel, app::remote_connected_balloon_text("Galaxy"), pixel}));
  EXPECT_EQ(desktop_->count_of("update_tray"), 5u);  // a redraw after each, notice or not
}

TEST_F(AppTest, NoticesFallBackToTheirBoxWhenNoBalloonCanBeShown) {
  start_app();
  desktop_->balloons_work = false;
  handle(ev::RemoteConnected{"Pixel"});
  handle(ev::RdpAccessNotice{"Tab", true});
  EXPECT_EQ(desktop_->calls_of("box:"),
            (Strings{app::remote_connected_box_text("Pixel"), app::rdp_access_notice_text("Tab", true)}));
}

TEST_F(AppTest, RelayConflictNoticeAtMostOnceInTenMinutes) {
  start_app();
  handle(ev::RelayConflict{});
  desktop_->advance(599s);
  handle(ev::RelayConflict{});
  desktop_->advance(1s);
  handle(ev::RelayConflict{});
  const std::string text =
      "다른 곳에서 이 PC의 이름으로 집 밖 연결 자리를 잡았습니다.\n모르는 일이라면 트레이 메뉴의 \"짝 맺은 폰\"에서 "
      "폰을 지우고 다시 짝 맺어 주세요(집 밖 연결 열쇠가 바뀝니다).";
  EXPECT_EQ(desktop_->calls_of("balloon:"), (Strings{text, text}));
  EXPECT_EQ(desktop_->count_of("update_tray"), 0u);
}

TEST_F(AppTest, ViewNoticeOnceThenOnlyRedraws) {
  start_app();
  handle(ev::ViewStarted{});
  handle(ev::ViewStarted{});
  EXPECT_EQ(desktop_->calls_of("balloon:"), Strings{std::string(app::view_notice_text)});
  EXPECT_TRUE(settings().view_notice_shown);
  EXPECT_EQ(desktop_->count_of("update_tray"), 2u);
}

// --- ticks

TEST_F(AppTest, AwayNoticeOnEachReturnToTheConsoleRetriedUntilShown) {
  start_app();
  auto log = state_.service->shared->rdp_log;
  const auto now = desktop_->unix_now();
  log->start_entry("Tab", false, now - 120);

  // unknown, away, back (balloon fails), still back (shown), back again (nothing new), away,
  // back with a new access.
  desktop_->console_states = {2, 0, 1, 1, 1, 0, 1};
  desktop_->balloons_work = true;
  handle(ev::Tick{});
  handle(ev::Tick{});
  EXPECT_EQ(desktop_->count_of("balloon:"), 0u);

  desktop_->balloons_work = false;
  handle(ev::Tick{});
  EXPECT_EQ(desktop_->count_of("balloon:"), 1u);
  EXPECT_EQ(log->unnotified_newest_first().size(), 1u);
  EXPECT_TRUE(state_.away_notice_pending);
  EXPECT_EQ(desktop_->count_of("box:"), 0u);  // no box for this one

  desktop_->balloons_work = true;
  handle(ev::Tick{});
  EXPECT_EQ(desktop_->count_of("balloon:"), 2u);
  EXPECT_TRUE(log->unnotified_newest_first().empty());
  EXPECT_FALSE(state_.away_notice_pending);

  handle(ev::Tick{});
  handle(ev::Tick{});
  log->start_entry("Tab", true, now - 10);
  handle(ev::Tick{});
  const auto balloons = desktop_->calls_of("balloon:");
  ASSERT_EQ(balloons.size(), 3u);
  EXPECT_EQ(balloons.back(), app::away_access_notice_text(std::vector<core::RdpAccess>{log->entries_newest_first()[0]},
                                                          now, 0));
  EXPECT_TRUE(log->unnotified_newest_first().empty());
}

TEST_F(AppTest, FirstTickAtTheConsoleShowsAccessesNotYetNotified) {
  start_app();
  state_.service->shared->rdp_log->start_entry("Tab", true, desktop_->unix_now() - 60);
  desktop_->console_states = {1};
  handle(ev::Tick{});
  EXPECT_EQ(desktop_->count_of("balloon:"), 1u);
}

TEST_F(AppTest, ExposureIsCheckedAgainWhenTheRemoteDesktopSwitchChanges) {
  start_app();
  const std::uint32_t on = 3389u | (1u << 16) | (1u << 24);
  const std::uint32_t off = 3389u | (1u << 16);
  for (auto bits : {off, off, on, on, off}) {
    desktop_->rdp_bits = bits;
    handle(ev::Tick{});
  }
  EXPECT_EQ(desktop_->count_of("rdp_exposure_check"), 2u);
  ASSERT_EQ(desktop_->hook_proxies().size(), 2u);
  EXPECT_EQ(desktop_->hook_proxies()[0], proxy_);
}

TEST_F(AppTest, TickReadsTheSignOnStateAndRedrawsItemF) {
  start_app();
  change_settings([](core::Settings& s) { s.allow_remote = true; });
  desktop_->sign_on_state = app::RestartSignOnState::OffByUser;
  handle(ev::Tick{});
  desktop_->sign_on_state = app::RestartSignOnState::NotOff;
  handle(ev::Tick{});
  EXPECT_EQ(desktop_->calls_of("sign_in_item:"), (Strings{std::string(app::sign_in_item_text), "none"}));
  EXPECT_EQ(state_.sign_on_state, app::RestartSignOnState::NotOff);
  EXPECT_EQ(desktop_->count_of("update_tray"), 2u);
}

// --- tray actions

TEST_F(AppTest, RemoteSwitchAsksOnlyWhenTurnedOn) {
  start_app();
  desktop_->answers = {false};
  act(ta::SetRemote{true});
  EXPECT_FALSE(settings().allow_remote);
  EXPECT_FALSE(desktop_->last_drawn()->allow_remote);  // the forced redraw clears the mark again
  ASSERT_EQ(desktop_->count_of("ask:"), 1u);
  EXPECT_EQ(desktop_->calls_of("ask:")[0], app::remote_consent_question("relay.orvane.example", false).text);
  EXPECT_EQ(desktop_->calls_of("buttons:"), Strings{"허용|아니오"});
  EXPECT_EQ(desktop_->count_of("keep_awake:"), 0u);

  desktop_->answers = {true};
  act(ta::SetRemote{true});
  EXPECT_TRUE(settings().allow_remote);
  EXPECT_TRUE(settings().remote_explained);
  EXPECT_EQ(desktop_->calls_of("keep_awake:"), Strings{"on"});

  desktop_->clear_calls();
  act(ta::SetRemote{false});
  EXPECT_FALSE(settings().allow_remote);
  EXPECT_TRUE(settings().remote_explained);
  EXPECT_EQ(desktop_->count_of("ask:"), 0u);
  EXPECT_EQ(desktop_->calls_of("keep_awake:"), Strings{"off"});
}

// The service's Remote Desktop state as Windows reports it, checked after the switch is on.
class RdpSwitchTest : public AppTest, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(RdpSwitchTest, RemoteDesktopSwitchExplainsWhatWindowsLacks) {
  const std::uint32_t bits = GetParam();
  start_app(std::make_shared<orvane::test::FakeRdpProbe>(bits));
  // The state comes from the running server.
  ASSERT_TRUE(orvane::test::eventually([&] { return state_.service->rdp_status().port == 3389; }));
  desktop_->answers = {false};
  act(ta::SetRdp{true});  // declined: nothing saved
  EXPECT_FALSE(settings().allow_rdp);
  EXPECT_EQ(desktop_->calls_of("ask:"), Strings{app::rdp_consent_question().text});

  desktop_->clear_calls();
  desktop_->answers = {true, true};
  act(ta::SetRdp{true});
  EXPECT_TRUE(settings().allow_rdp);
  const bool edition = (bits & (1u << 16)) != 0;
  const bool enabled = (bits & (1u << 24)) != 0;
  if (!edition) {
    EXPECT_EQ(desktop_->calls_of("box:"),
              Strings{"이 Windows에서는 원격 화면 모드를 쓸 수 없습니다.\nWindows Pro 이상에서 됩니다."});
  } else {
    EXPECT_TRUE(desktop_->calls_of("box:").empty());
  }
  if (edition && !enabled) {
    EXPECT_EQ(desktop_->calls_of("ask:").back(), app::open_rdp_settings_question().text);
    EXPECT_EQ(desktop_->calls_of("shell_open:"), Strings{"ms-settings:remotedesktop"});
  } else {
    EXPECT_EQ(desktop_->count_of("ask:"), 1u);
    EXPECT_TRUE(desktop_->calls_of("shell_open:").empty());
  }
  EXPECT_EQ(desktop_->last_drawn()->allow_rdp, true);

  act(ta::SetRdp{false});
  EXPECT_FALSE(settings().allow_rdp);
}

INSTANTIATE_TEST_SUITE_P(Editions, RdpSwitchTest,
                         testing::Values(3389u | (1u << 24),                 // Home edition: can't host
                                         3389u | (1u << 16),                 // switched off in Windows
                                         3389u | (1u << 16) | (1u << 24)));  // ready

TEST_F(AppTest, LaunchAtLoginIsSavedOnlyWhenTheAutostartChanged) {
  start_app();
  desktop_->autostart_error = "access denied";
  act(ta::SetLaunchAtLogin{false});
  EXPECT_EQ(desktop_->calls_of("error:"), Strings{"자동 실행을 바꾸지 못했습니다.\naccess denied"});
  EXPECT_TRUE(settings().launch_at_login);

  desktop_->autostart_error.reset();
  act(ta::SetLaunchAtLogin{false});
  EXPECT_FALSE(settings().launch_at_login);
  EXPECT_EQ(desktop_->calls_of("autostart:"), (Strings{"off", "off"}));
}

TEST_F(AppTest, SettingThatCannotBeSavedIsShownAndTheMarkGoesBack) {
  start_app();
  break_settings_file();
  act(ta::SetScreenView{false});
  const auto errors = desktop_->calls_of("error:");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("설정을 저장하지 못했습니다.\n"));
  EXPECT_TRUE(settings().allow_screen_view);
  EXPECT_TRUE(desktop_->last_drawn()->allow_screen_view);

  act(ta::SetRemote{false});
  act(ta::SetRdp{false});
  EXPECT_EQ(desktop_->count_of("error:"), 3u);
  EXPECT_EQ(desktop_->count_of("keep_awake:"), 0u);
}

TEST_F(AppTest, RemovePhoneAsksAndRemovesOnYes) {
  orvane::test::seed_phone(root_ / "config", "phone-1");
  start_app();
  desktop_->answers = {false, true};
  act(ta::RemovePhone{"phone-1", "Test phone"});
  {
    auto lock = store().lock();
    EXPECT_EQ(store().devices.size(), 1u);
  }
  act(ta::RemovePhone{"phone-1", "Test phone"});
  {
    auto lock = store().lock();
    EXPECT_TRUE(store().devices.empty());
  }
  EXPECT_EQ(desktop_->calls_of("ask:"), (Strings(2, app::remove_phone_question("Test phone").text)));
  EXPECT_TRUE(desktop_->last_drawn()->phones.empty());
}

TEST_F(AppTest, NewPhoneOpensThePairingWindowAndShowsTheAddressHelp) {
  start_service();
  state_.first_qr_pending = true;
  handle(app::loop_event::Started{});
  desktop_->lan_addresses = {{192, 168, 0, 10}};
  act(ta::NewPhone{});
  EXPECT_FALSE(state_.first_qr_pending);
  EXPECT_TRUE(settings().first_qr_shown);
  EXPECT_EQ(desktop_->calls_of("box:"), Strings{app::pc_address_help_text("test-pc", desktop_->lan_addresses)});
  // The window is open: an attempt may begin.
  auto& pairing = *state_.service->shared->pairing_state;
  EXPECT_TRUE(pairing.begin_pairing_attempt(false).has_value());
  pairing.end_pairing_attempt(true);
}

TEST_F(AppTest, OneStatusBoxAtATimeAndItsButtonAsksForANewPhone) {
  start_app();
  act(ta::ShowStatus{});
  act(ta::ShowStatus{});
  EXPECT_EQ(desktop_->count_of("start_thread"), 1u);

  desktop_->answers = {true};
  ASSERT_EQ(desktop_->run_threads(), 1u);
  const auto status = *desktop_->last_drawn();
  const auto text = app::status_summary_text(app::phone_status_text(status), app::outside_status_text(status),
                                             app::remote_screen_status_text(status));
  EXPECT_EQ(desktop_->calls_of("ask:"), Strings{text});
  EXPECT_EQ(desktop_->calls_of("buttons:"), Strings{"새 폰 연결|닫기"});
  EXPECT_EQ(describe_events(proxy_->posted()), Strings{"Action(11)"});
  EXPECT_FALSE(state_.status_box_open->load());

  act(ta::ShowStatus{});
  EXPECT_EQ(desktop_->count_of("start_thread"), 2u);
}

TEST_F(AppTest, StatusBoxWhoseThreadCannotStartDoesNotBlockTheNextOne) {
  start_app();
  desktop_->threads_start = false;
  act(ta::ShowStatus{});
  EXPECT_FALSE(state_.status_box_open->load());
  desktop_->threads_start = true;
  act(ta::ShowStatus{});
  EXPECT_EQ(desktop_->pending_threads(), 1u);
}

TEST_F(AppTest, AccessListsAreShownUnderTheirHeadings) {
  start_app();
  state_.service->shared->rdp_log->start_entry("Tab", false, 1'700'000'000);
  desktop_->utc_offset = 32400;
  act(ta::ShowRdpAccesses{});
  act(ta::ShowRemoteAccesses{});
  EXPECT_EQ(desktop_->calls_of("box:"),
            (Strings{app::rdp_access_list_text(state_.service->list_rdp_accesses(), 32400),
                     app::remote_access_list_text({}, 32400)}));
}

}  // namespace
