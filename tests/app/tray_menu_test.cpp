#include "app/tray_menu.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/recording_tray_surface.hpp"

namespace orvane::app {
namespace {

using test::RecordingTraySurface;
using namespace std::chrono_literals;

TrayStatus listening() {
  TrayStatus status;
  status.status = core::service_status::Listening{47811};
  status.allow_screen_view = true;
  status.launch_at_login = true;
  return status;
}

TrayStatus with_phone(std::string name, bool viewing = false, bool remote = false) {
  TrayStatus status = listening();
  status.phones = {{"dev-1", name}};
  status.connected_phone = std::move(name);
  status.viewing = viewing;
  status.connected_remote = remote;
  return status;
}

struct Fixture {
  explicit Fixture(std::array<std::size_t, 4> counts = {3, 3, 3, 3}) {
    auto owned = std::make_unique<RecordingTraySurface>(counts);
    surface = owned.get();
    tray = std::make_unique<TrayMenu>(std::move(owned));
  }
  RecordingTraySurface* surface;
  std::unique_ptr<TrayMenu> tray;
};

std::size_t utf16_units(std::string_view text) { return utf16_cut(text, std::string::npos).size(); }

// The action's variant index and payload as text, for comparing and printing.
std::string describe(const TrayAction& action) {
  std::string out = std::to_string(action.index());
  if (const auto* a = std::get_if<tray_action::RemovePhone>(&action)) out += " " + a->device_id + " " + a->name;
  if (const auto* a = std::get_if<tray_action::SetScreenView>(&action)) out += a->on ? " on" : " off";
  if (const auto* a = std::get_if<tray_action::SetRemote>(&action)) out += a->on ? " on" : " off";
  if (const auto* a = std::get_if<tray_action::SetRdp>(&action)) out += a->on ? " on" : " off";
  if (const auto* a = std::get_if<tray_action::SetLaunchAtLogin>(&action)) out += a->on ? " on" : " off";
  if (const auto* a = std::get_if<tray_action::OpenInfo>(&action)) out += " " + std::to_string(a->page);
  if (const auto* a = std::get_if<tray_action::FirewallItem>(&action)) {
    out += a->firewall_class ? " " + std::to_string(static_cast<int>(*a->firewall_class)) : " none";
  }
  return out;
}

TEST(TrayMenuLayout, MenusHoldTheirRowsInOrderWithUniqueIdentifiers) {
  const auto main = tray_main_menu();
  ASSERT_EQ(main.size(), 15u);
  EXPECT_EQ(main[0].text, "시작하는 중...");
  EXPECT_FALSE(main[0].enabled);
  EXPECT_EQ(main[3].kind, TrayEntryKind::Separator);
  EXPECT_EQ(main[5].item, TrayItem::Phones);
  EXPECT_EQ(main[6].item, TrayItem::ScreenView);
  EXPECT_TRUE(main[6].checked);
  EXPECT_EQ(main[11].item, TrayItem::LaunchAtLogin);
  EXPECT_TRUE(main[11].checked);
  EXPECT_EQ(main[13].kind, TrayEntryKind::Separator);
  EXPECT_EQ(main[14].item, TrayItem::Quit);
  EXPECT_EQ(main[14].text, "종료");
  const auto info = tray_info_menu();
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(info[0].text, "Orvane PC 0.1.0");
  EXPECT_FALSE(info[0].enabled);
  EXPECT_EQ(info[4].text, "오픈소스 고지");
  ASSERT_EQ(tray_hidden_items().size(), 3u);
  EXPECT_EQ(tray_hidden_items()[1].text, "원격 데스크톱 포트 닫기...");

  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < tray_item_count; ++i) {
    const auto item = static_cast<TrayItem>(i);
    EXPECT_EQ(tray_item_from_id(tray_item_id(item)), item);
    ids.insert(tray_item_id(item));
  }
  EXPECT_EQ(ids.size(), tray_item_count);
  EXPECT_EQ(tray_item_from_id("phone.0"), std::nullopt);
}

TEST(TrayMenuUpdate, FirstSnapshotDrawsEverythingAndAnUnchangedOneTouchesNothing) {
  Fixture f;
  TrayStatus status = listening();
  status.allow_remote = true;
  status.relay = core::RelayStatus::registered;
  f.tray->update_tray(status);
  EXPECT_EQ(f.surface->text(TrayItem::PhoneStatus), "연결 대기 중");
  EXPECT_EQ(f.surface->tooltip, "Orvane PC - 연결 대기 중");
  EXPECT_EQ(f.surface->text(TrayItem::OutsideStatus), "집 밖 연결: 대기 중");
  EXPECT_EQ(f.surface->text(TrayItem::RemoteScreenStatus), "원격 화면: 꺼짐");
  EXPECT_TRUE(f.surface->checked[static_cast<std::size_t>(TrayItem::Remote)]);
  EXPECT_EQ(f.surface->icon, (TrayIconChoice{std::nullopt, 0}));
  ASSERT_EQ(f.surface->phone_items.size(), 1u);
  EXPECT_EQ(f.surface->phone_items[0].text, "아직 없습니다");
  EXPECT_FALSE(f.surface->phone_items[0].enabled);

  const std::size_t calls = f.surface->calls;
  f.tray->update_tray(status);
  EXPECT_EQ(f.surface->calls, calls);

  // A changed setting redraws, but the phone list is the same: no submenu rebuild.
  status.allow_rdp = true;
  f.tray->update_tray(status);
  EXPECT_GT(f.surface->calls, calls);
  EXPECT_EQ(f.surface->phone_rebuilds, 1u);
  EXPECT_EQ(f.surface->text(TrayItem::RemoteScreenStatus), "원격 화면: 확인하는 중");

  status.phones = {{"dev-1", "폰"}};
  f.tray->update_tray(status);
  EXPECT_EQ(f.surface->phone_rebuilds, 2u);
  f.tray->update_tray_forced(status);
  EXPECT_EQ(f.surface->phone_rebuilds, 3u);
}

TEST(TrayMenuUpdate, ForcedRedrawPutsARefusedCheckMarkBack) {
  Fixture f;
  TrayStatus status = listening();
  f.tray->update_tray(status);
  const std::string id = f.surface->click(TrayItem::Remote);
  EXPECT_EQ(describe(f.tray->menu_action(id)), describe(TrayAction{tray_action::SetRemote{true}}));
  f.tray->update_tray(status);  // same snapshot: nothing is rewritten
  EXPECT_TRUE(f.surface->is_checked(TrayItem::Remote));
  f.tray->update_tray_forced(status);
  EXPECT_FALSE(f.surface->is_checked(TrayItem::Remote));
}

TEST(TrayMenuUpdate, AmpersandsAreDoubledForTheMenuOnlyAndRemovalCarriesTheStoredName) {
  Fixture f;
  TrayStatus status = with_phone("Tom & Jerry");
  status.phones.push_back({"dev-2", "&&"});
  f.tray->update_tray(status);
  EXPECT_EQ(f.surface->text(TrayItem::PhoneStatus), "Tom && Jerry 연결됨");
  EXPECT_EQ(f.surface->tooltip, "Orvane PC - Tom & Jerry 연결됨");
  ASSERT_EQ(f.surface->phone_items.size(), 2u);
  EXPECT_EQ(f.surface->phone_items[0].text, "Tom && Jerry 삭제");
  EXPECT_EQ(f.surface->phone_items[1].text, "&&&& 삭제");
  EXPECT_TRUE(f.surface->phone_items[0].enabled);
  EXPECT_EQ(describe(f.tray->menu_action(f.surface->phone_items[0].id)),
            describe(TrayAction{(tray_action::RemovePhone{"dev-1", "Tom & Jerry"})}));
  EXPECT_EQ(describe(f.tray->menu_action(f.surface->phone_items[1].id)), describe(TrayAction{(tray_action::RemovePhone{"dev-2", "&&"})}));
}

TEST(TrayMenuUpdate, PlaceholderAndStalePhoneItemsMapToNothing) {
  Fixture f;
  TrayStatus status = listening();
  f.tray->update_tray(status);
  const std::string placeholder = f.surface->phone_items.at(0).id;
  EXPECT_EQ(describe(f.tray->menu_action(placeholder)), describe(TrayAction{tray_action::Nothing{}}));

  status.phones = {{"dev-1", "A"}};
  f.tray->update_tray(status);
  const std::string first = f.surface->phone_items.at(0).id;
  status.phones = {{"dev-2", "B"}};
  f.tray->update_tray(status);
  // A click on an item of the old submenu can't remove the phone that took its place.
  EXPECT_NE(f.surface->phone_items.at(0).id, first);
  EXPECT_EQ(describe(f.tray->menu_action(first)), describe(TrayAction{tray_action::Nothing{}}));
  EXPECT_EQ(describe(f.tray->menu_action(f.surface->phone_items.at(0).id)), describe(TrayAction{(tray_action::RemovePhone{"dev-2", "B"})}));
}

TEST(TrayMenuAction, FixedItemsMapToTheirActionsWithTheFlippedMark) {
  Fixture f;
  f.tray->update_tray(listening());  // screen view and sign-in start checked, remote and rdp not
  struct Case {
    TrayItem item;
    TrayAction action;
  };
  const std::vector<Case> cases = {
      {TrayItem::Quit, tray_action::Quit{}},
      {TrayItem::ScreenView, tray_action::SetScreenView{false}},
      {TrayItem::Remote, tray_action::SetRemote{true}},
      {TrayItem::Rdp, tray_action::SetRdp{true}},
      {TrayItem::RdpAccesses, tray_action::ShowRdpAccesses{}},
      {TrayItem::RemoteAccesses, tray_action::ShowRemoteAccesses{}},
      {TrayItem::LaunchAtLogin, tray_action::SetLaunchAtLogin{false}},
      {TrayItem::NewPhone, tray_action::NewPhone{}},
      {TrayItem::Privacy, tray_action::OpenInfo{0}},
      {TrayItem::Guide, tray_action::OpenInfo{1}},
      {TrayItem::Notices, tray_action::OpenInfo{2}},
      {TrayItem::RdpPort, tray_action::RdpPortItem{}},
      {TrayItem::SignIn, tray_action::SignInItem{}},
      {TrayItem::Firewall, tray_action::Nothing{}},  // D hidden
      {TrayItem::PhoneStatus, tray_action::Nothing{}},
      {TrayItem::Version, tray_action::Nothing{}},
      {TrayItem::Phones, tray_action::Nothing{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(f.tray->menu_action(f.surface->click(c.item))), describe(c.action)) << tray_item_id(c.item);
  }
  // A second click flips the mark back.
  EXPECT_EQ(describe(f.tray->menu_action(f.surface->click(TrayItem::ScreenView))), describe(TrayAction{tray_action::SetScreenView{true}}));
  EXPECT_EQ(describe(f.tray->menu_action("")), describe(TrayAction{tray_action::Nothing{}}));
  EXPECT_EQ(describe(f.tray->menu_action("unknown")), describe(TrayAction{tray_action::Nothing{}}));

  f.tray->show_firewall_item(FirewallClass::NarrowRule);
  EXPECT_EQ(describe(f.tray->menu_action("firewall")),
            describe(TrayAction{tray_action::FirewallItem{FirewallClass::NarrowRule}}));
  f.tray->show_firewall_item(std::nullopt);
  EXPECT_EQ(describe(f.tray->menu_action("firewall")), describe(TrayAction{tray_action::Nothing{}}));
}

TEST(TrayMenuHiddenItems, DEAndFSitBetweenTheStatusLinesAndTheSeparatorInThatOrder) {
  Fixture f;
  auto& s = *f.surface;
  f.tray->show_firewall_item(std::nullopt);  // hidden stays hidden
  f.tray->show_rdp_port_item(RdpPortExposure::Closed);
  f.tray->show_sign_in_item(std::nullopt);
  EXPECT_EQ(s.main_rows.size(), 15u);

  f.tray->show_firewall_item(FirewallClass::AddRule);
  EXPECT_EQ(s.position_of(TrayItem::Firewall), 3u);
  EXPECT_EQ(s.text(TrayItem::Firewall), "방화벽에 연결 허용 추가...");
  f.tray->show_rdp_port_item(RdpPortExposure::FirewallOff);
  EXPECT_EQ(s.position_of(TrayItem::RdpPort), 4u);
  EXPECT_EQ(s.text(TrayItem::RdpPort), "Windows 방화벽이 꺼져 있습니다...");
  f.tray->show_sign_in_item(std::string(sign_in_item_text));
  EXPECT_EQ(s.position_of(TrayItem::SignIn), 5u);
  EXPECT_EQ(s.text(TrayItem::SignIn), sign_in_item_text);
  EXPECT_EQ(s.main_rows.size(), 18u);
  EXPECT_EQ(s.main_rows[6], std::nullopt);  // the separator right after them

  // Changing a shown item changes its text only.
  f.tray->show_firewall_item(FirewallClass::CompanyNetwork);
  f.tray->show_rdp_port_item(RdpPortExposure::OpenByRule);
  EXPECT_EQ(s.main_rows.size(), 18u);
  EXPECT_EQ(s.text(TrayItem::Firewall), "회사 네트워크에서는 연결을 받을 수 없어요");
  EXPECT_EQ(s.text(TrayItem::RdpPort), "원격 데스크톱 포트 닫기...");

  f.tray->show_firewall_item(std::nullopt);
  EXPECT_EQ(s.position_of(TrayItem::Firewall), std::nullopt);
  EXPECT_EQ(s.position_of(TrayItem::RdpPort), 3u);
  EXPECT_EQ(s.position_of(TrayItem::SignIn), 4u);
  EXPECT_EQ(f.tray->hidden_item_position(TrayItem::SignIn), 4u);

  // D coming back goes in front of the others.
  f.tray->show_firewall_item(FirewallClass::UsePrivateNetwork);
  EXPECT_EQ(s.position_of(TrayItem::Firewall), 3u);
  EXPECT_EQ(s.position_of(TrayItem::RdpPort), 4u);
  EXPECT_EQ(s.position_of(TrayItem::SignIn), 5u);
  EXPECT_EQ(s.text(TrayItem::Firewall), "네트워크를 '개인'으로 바꾸기...");

  f.tray->show_rdp_port_item(RdpPortExposure::Closed);
  f.tray->show_sign_in_item(std::nullopt);
  f.tray->show_firewall_item(std::nullopt);
  EXPECT_EQ(s.main_rows.size(), 15u);
  EXPECT_EQ(s.main_rows[3], std::nullopt);
  for (auto item : {TrayItem::Firewall, TrayItem::RdpPort, TrayItem::SignIn}) {
    EXPECT_EQ(f.tray->hidden_item_position(item), std::nullopt);
  }
}

TEST(TrayMenuTexts, StatusLinesFollowTheSnapshot) {
  struct Case {
    TrayStatus status;
    std::string phone;
  };
  TrayStatus starting;
  TrayStatus failed;
  failed.status = core::service_status::Failed{2, "bind"};
  TrayStatus stopped;
  stopped.status = core::service_status::Stopped{};
  const std::vector<Case> cases = {
      {starting, "시작하는 중..."},
      {listening(), "연결 대기 중"},
      {with_phone("갤럭시"), "갤럭시 연결됨"},
      {with_phone("갤럭시", true), "갤럭시 화면 보는 중"},
      {with_phone("갤럭시", false, true), "갤럭시 연결됨 (집 밖)"},
      {with_phone("갤럭시", true, true), "갤럭시 화면 보는 중 (집 밖)"},
      {failed, "다시 여는 중..."},
      {stopped, "멈춤"},
  };
  for (const Case& c : cases) EXPECT_EQ(phone_status_text(c.status), c.phone);

  TrayStatus s;
  EXPECT_EQ(outside_status_text(s), "집 밖 연결: 꺼짐");
  s.relay = core::RelayStatus::registered;
  EXPECT_EQ(outside_status_text(s), "집 밖 연결: 꺼짐");
  s.allow_remote = true;
  const std::pair<core::RelayStatus, std::string> relays[] = {
      {core::RelayStatus::off, "집 밖 연결: 연결하는 중"},
      {core::RelayStatus::connecting, "집 밖 연결: 연결하는 중"},
      {core::RelayStatus::registered, "집 밖 연결: 대기 중"},
      {core::RelayStatus::failed, "집 밖 연결: 서버에 연결할 수 없음"},
  };
  for (const auto& [relay, text] : relays) {
    s.relay = relay;
    EXPECT_EQ(outside_status_text(s), text);
  }

  EXPECT_EQ(remote_screen_status_text(s), "원격 화면: 꺼짐");
  s.allow_rdp = true;
  const std::pair<proto::RdpAvailability, std::string> rdps[] = {
      {proto::RdpAvailability::Ready, "원격 화면: 준비됨"},
      {proto::RdpAvailability::Off, "원격 화면: 확인하는 중"},
      {proto::RdpAvailability::Unsupported, "원격 화면: 이 Windows에서는 쓸 수 없음"},
      {proto::RdpAvailability::Disabled, "원격 화면: Windows 설정에서 꺼져 있음"},
  };
  for (const auto& [rdp, text] : rdps) {
    s.rdp = rdp;
    EXPECT_EQ(remote_screen_status_text(s), text);
  }
}

TEST(TrayMenuTexts, TooltipIsCutAtWholeCharactersBelow128Units) {
  const std::string prefix = "Orvane PC - ";  // 12 units
  EXPECT_EQ(clip_tooltip_text("짧음"), prefix + "짧음");
  EXPECT_EQ(clip_tooltip_text(std::string(115, 'a')), prefix + std::string(115, 'a'));  // 127 units
  EXPECT_EQ(clip_tooltip_text(std::string(116, 'a')), prefix + std::string(115, 'a'));
  // A character outside the BMP would straddle the limit: it is left out whole.
  EXPECT_EQ(clip_tooltip_text(std::string(114, 'a') + "\U0001F600b"), prefix + std::string(114, 'a'));
  EXPECT_EQ(clip_tooltip_text(std::string(113, 'a') + "\U0001F600b"), prefix + std::string(113, 'a') + "\U0001F600");
  // Hangul: three UTF-8 bytes but one unit each.
  std::string hangul;
  for (int i = 0; i < 200; ++i) hangul += "가";
  const std::string cut = clip_tooltip_text(hangul);
  EXPECT_EQ(utf16_units(cut), 127u);
  EXPECT_EQ(cut.size(), 12u + 115u * 3);

  Fixture f;
  std::string name;
  for (int i = 0; i < 60; ++i) name += "\U0001F4F1";  // 120 units
  f.tray->update_tray(with_phone(name));
  EXPECT_LE(utf16_units(f.surface->tooltip), 127u);
  EXPECT_EQ(f.surface->tooltip, prefix + name.substr(0, 57 * 4));  // 12 + 114 units
}

TEST(TrayMenuTexts, Utf16CutKeepsRoomForTheTerminatorAndNeverHalfAPair) {
  EXPECT_EQ(utf16_cut(std::string(300, 'x'), 256).size(), 255u);
  EXPECT_EQ(utf16_cut(std::string(70, 't'), 64).size(), 63u);
  EXPECT_EQ(utf16_cut(std::string(62, 't') + "\U0001F600", 64), std::u16string(62, u't'));
  EXPECT_EQ(utf16_cut(std::string(61, 't') + "\U0001F600", 64), std::u16string(61, u't') + u"\U0001F600");
  // Stops at the first character that doesn't fit even when a later one would.
  EXPECT_EQ(utf16_cut(std::string(62, 't') + "\U0001F600x", 64), std::u16string(62, u't'));
  EXPECT_EQ(utf16_cut("a\xff" "b", 10), u"a\uFFFDb");
  EXPECT_EQ(escape_ampersands("a&b&&"), "a&&b&&&&");
}

TEST(TrayMenuAnimation, ConnectedIconStepsEvery350MsAndStopsWhenThePhoneGoes) {
  Fixture f;
  std::optional<TrayClock::time_point> deadline;
  const auto t0 = TrayClock::time_point{} + 1000s;
  f.tray->update_tray(listening());
  EXPECT_EQ(next_icon_frame(deadline, f.tray.get(), t0), std::nullopt);

  f.tray->update_tray(with_phone("A"));
  EXPECT_EQ(f.surface->icon, (TrayIconChoice{0, 0}));
  f.surface->icons_shown.clear();
  // The first deadline only schedules.
  EXPECT_EQ(next_icon_frame(deadline, f.tray.get(), t0), t0 + 350ms);
  EXPECT_EQ(next_icon_frame(deadline, f.tray.get(), t0 + 100ms), t0 + 350ms);
  EXPECT_TRUE(f.surface->icons_shown.empty());
  auto t = t0 + 350ms;
  for (int step = 0; step < 5; ++step, t += 350ms) EXPECT_EQ(next_icon_frame(deadline, f.tray.get(), t), t + 350ms);
  const std::vector<TrayIconChoice> frames = {{0, 1}, {0, 2}, {0, 2}, {0, 0}, {0, 1}};
  EXPECT_EQ(f.surface->icons_shown, frames);

  // Starting the view switches sets from the first frame; through the relay it's the orange ones.
  f.tray->update_tray(with_phone("A", true));
  EXPECT_EQ(f.surface->icon, (TrayIconChoice{1, 0}));
  f.tray->update_tray(with_phone("A", true, true));
  EXPECT_EQ(f.surface->icon, (TrayIconChoice{3, 0}));
  next_icon_frame(deadline, f.tray.get(), t);
  EXPECT_EQ(f.surface->icon, (TrayIconChoice{3, 1}));
  // A change elsewhere keeps the frame counter.
  TrayStatus other = with_phone("A", true, true);
  other.allow_rdp = true;
  f.tray->update_tray(other);
  EXPECT_EQ(f.surface->icon, (TrayIconChoice{3, 1}));
  f.tray->update_tray(with_phone("A", false, true));
  EXPECT_EQ(f.surface->icon, (TrayIconChoice{2, 0}));

  f.tray->update_tray(listening());
  EXPECT_EQ(f.surface->icon, (TrayIconChoice{std::nullopt, 0}));
  EXPECT_EQ(next_icon_frame(deadline, f.tray.get(), t + 10s), std::nullopt);
  EXPECT_EQ(deadline, std::nullopt);

  // Without a tray the deadline is left as it is.
  deadline = t;
  EXPECT_EQ(next_icon_frame(deadline, nullptr, t + 1s), t);
}

TEST(TrayMenuAnimation, ASetOfOneFrameAlwaysShowsIt) {
  Fixture f({1, 3, 3, 3});
  std::optional<TrayClock::time_point> deadline;
  auto t = TrayClock::time_point{} + 5s;
  f.tray->update_tray(with_phone("A"));
  for (int step = 0; step < 5; ++step, t += 350ms) next_icon_frame(deadline, f.tray.get(), t);
  for (const auto& shown : f.surface->icons_shown) {
    if (shown.set) {
      EXPECT_EQ(shown.frame, 0u);
    }
  }
  EXPECT_GE(f.surface->icons_shown.size(), 4u);
}

}  // namespace
}  // namespace orvane::app
