#include "app/win32/win_tray.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/icon_files.hpp"

namespace orvane::app::win32 {
namespace {

// Handles every message already queued for this thread.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::wstring menu_text_at(HMENU menu, UINT position) {
  wchar_t text[256] = {};
  GetMenuStringW(menu, position, text, 256, MF_BYPOSITION);
  return text;
}

std::string describe(const TrayAction& action) {
  std::string out = std::to_string(action.index());
  if (const auto* a = std::get_if<tray_action::SetRemote>(&action)) out += a->on ? " on" : " off";
  if (const auto* a = std::get_if<tray_action::RemovePhone>(&action)) out += " " + a->device_id + " " + a->name;
  return out;
}

class TrayGui : public ::testing::Test {
 protected:
  void SetUp() override {
    still = test::read_icon_file("orvane-still.ico");
    connected = test::read_icon_file("orvane-connected.ico");
    viewing = test::read_icon_file("orvane-viewing.ico");
    ASSERT_FALSE(still.empty() || connected.empty() || viewing.empty()) << test::icon_folder();
    auto built = build_tray(small_icon_size(), TrayIconFiles{still, connected, viewing}, [this](std::string id) {
      clicks.push_back(id);
      // Mapped at once, as the handler does: the mark must already be the new one.
      actions.push_back(describe(tray->menu_action(id)));
    });
    ASSERT_TRUE(built.has_value()) << built.error();
    tray.emplace(std::move(*built));
    win = dynamic_cast<WinTray*>(&tray->surface());
    ASSERT_NE(win, nullptr);
  }
  void TearDown() override {
    tray.reset();
    pump();
  }

  std::vector<std::uint8_t> still, connected, viewing;
  std::optional<TrayMenu> tray;
  WinTray* win = nullptr;
  std::vector<std::string> clicks;
  std::vector<std::string> actions;
};

TEST_F(TrayGui, IconIsAddedAndTheMenuHoldsTheItemsInOrder) {
  EXPECT_NE(FindWindowW(L"OrvaneTrayWindow", nullptr), nullptr);
  HMENU menu = win->main_menu();
  ASSERT_EQ(GetMenuItemCount(menu), 15);
  EXPECT_EQ(GetMenuItemID(menu, 0), WinTray::command_id(TrayItem::PhoneStatus));
  EXPECT_EQ(menu_text_at(menu, 0), L"시작하는 중...");
  EXPECT_EQ(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  EXPECT_EQ(GetMenuState(menu, 3, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(GetSubMenu(menu, 5), win->phone_menu());
  EXPECT_TRUE(win->is_checked(TrayItem::ScreenView));
  EXPECT_FALSE(win->is_checked(TrayItem::Remote));
  EXPECT_EQ(GetMenuItemID(menu, 14), WinTray::command_id(TrayItem::Quit));
  EXPECT_EQ(menu_text_at(menu, 14), L"종료");
  HMENU info = GetSubMenu(menu, 12);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(GetMenuItemCount(info), 5);
  EXPECT_EQ(menu_text_at(info, 0), L"Orvane PC 0.1.0");
  EXPECT_EQ(win->frame_counts(), (std::array<std::size_t, 4>{3, 3, 3, 3}));
}

TEST_F(TrayGui, HiddenItemsGoInAndOutAtTheirPositions) {
  HMENU menu = win->main_menu();
  const UINT d = WinTray::command_id(TrayItem::Firewall);
  const UINT e = WinTray::command_id(TrayItem::RdpPort);
  const UINT f = WinTray::command_id(TrayItem::SignIn);
  tray->show_firewall_item(FirewallClass::AddRule);
  tray->show_rdp_port_item(RdpPortExposure::OpenByRule);
  tray->show_sign_in_item(std::string(sign_in_item_text));
  ASSERT_EQ(GetMenuItemCount(menu), 18);
  EXPECT_EQ(GetMenuItemID(menu, 3), d);
  EXPECT_EQ(GetMenuItemID(menu, 4), e);
  EXPECT_EQ(GetMenuItemID(menu, 5), f);
  EXPECT_EQ(menu_text_at(menu, 3), L"방화벽에 연결 허용 추가...");
  EXPECT_EQ(menu_text_at(menu, 4), L"원격 데스크톱 포트 닫기...");
  EXPECT_EQ(menu_text_at(menu, 5), L"다시 켜진 뒤에는 로그인해야 접속됩니다...");
  EXPECT_EQ(GetMenuState(menu, 6, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));

  tray->show_firewall_item(FirewallClass::CompanyNetwork);
  EXPECT_EQ(menu_text_at(menu, 3), L"회사 네트워크에서는 연결을 받을 수 없어요");
  tray->show_firewall_item(std::nullopt);
  EXPECT_EQ(GetMenuItemCount(menu), 17);
  EXPECT_EQ(GetMenuItemID(menu, 3), e);
  EXPECT_EQ(GetMenuItemID(menu, 4), f);
  // Text changes while hidden wait for the item to come back.
  tray->show_rdp_port_item(RdpPortExposure::Closed);
  tray->show_rdp_port_item(RdpPortExposure::FirewallOff);
  EXPECT_EQ(GetMenuItemID(menu, 3), e);
  EXPECT_EQ(menu_text_at(menu, 3), L"Windows 방화벽이 꺼져 있습니다...");
}

TEST_F(TrayGui, PostedCommandIsReportedWithTheFlippedMark) {
  TrayStatus status;
  status.status = core::service_status::Listening{47811};
  status.phones = {{"dev-1", "A&B"}};
  tray->update_tray(status);
  EXPECT_FALSE(win->is_checked(TrayItem::Remote));
  EXPECT_FALSE(win->is_checked(TrayItem::ScreenView));

  PostMessageW(win->window(), WM_COMMAND, MAKEWPARAM(WinTray::command_id(TrayItem::Remote), 0), 0);
  pump();
  ASSERT_EQ(clicks, std::vector<std::string>{"remote"});
  EXPECT_EQ(actions.back(), describe(tray_action::SetRemote{true}));
  EXPECT_TRUE(win->is_checked(TrayItem::Remote));

  // The phone item shows the name once (doubled for the menu) and removes it as stored.
  HMENU phones = win->phone_menu();
  ASSERT_EQ(GetMenuItemCount(phones), 1);
  EXPECT_EQ(menu_text_at(phones, 0), L"A&&B 삭제");
  PostMessageW(win->window(), WM_COMMAND, MAKEWPARAM(GetMenuItemID(phones, 0), 0), 0);
  PostMessageW(win->window(), WM_COMMAND, MAKEWPARAM(WinTray::command_id(TrayItem::Quit), 0), 0);
  // A hidden item's command can't arrive from the menu; a stray one is ignored.
  PostMessageW(win->window(), WM_COMMAND, MAKEWPARAM(WinTray::command_id(TrayItem::Firewall), 0), 0);
  pump();
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_EQ(actions[1], describe(tray_action::RemovePhone{"dev-1", "A&B"}));
  EXPECT_EQ(clicks[2], "quit");

  // A redraw from the stored settings puts the mark back.
  tray->update_tray_forced(status);
  EXPECT_FALSE(win->is_checked(TrayItem::Remote));
}

TEST_F(TrayGui, RightClickOnTheIconOpensTheMenu) {
  static bool menu_seen = false;
  static int ticks = 0;
  menu_seen = false;
  ticks = 0;
  // Runs inside the menu's own loop: closes the menu once it is up (gives up after many ticks).
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if ((popup != nullptr && IsWindowVisible(popup)) || ++ticks > 500) {
      menu_seen = popup != nullptr;
      EndMenu();
    }
  });
  ASSERT_NE(timer, 0u);
  PostMessageW(win->window(), tray_callback_message, tray_icon_id, WM_RBUTTONUP);
  pump();
  KillTimer(nullptr, timer);
  EXPECT_TRUE(menu_seen);
  EXPECT_TRUE(clicks.empty());
}

TEST_F(TrayGui, BalloonGoesToTheTrayIconAndFailsWithoutOne) {
  EXPECT_TRUE(show_balloon("Orvane PC", std::string(300, 'x')));
  EXPECT_TRUE(show_balloon(std::string(70, 't'), "갤럭시 연결됨 \U0001F600"));
  tray.reset();
  EXPECT_FALSE(show_balloon("Orvane PC", "no tray"));
}

TEST(TrayGuiIcons, IconsAreMadeAtTheWantedSizeAndBadFilesFailTheBuild) {
  const auto still = test::read_icon_file("orvane-still.ico");
  ASSERT_FALSE(still.empty());
  for (int size : {16, 24, 32}) {
    auto icon = load_still_icon(still, size);
    ASSERT_TRUE(icon.has_value()) << icon.error();
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon->get(), &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  auto frames = load_tray_icon_frames(16, test::read_icon_file("orvane-viewing.ico"), true);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  EXPECT_EQ(frames->size(), 3u);

  const std::vector<std::uint8_t> empty_icon = {0, 0, 1, 0, 0, 0};
  auto failed = build_tray(16, TrayIconFiles{still, empty_icon, still}, [](std::string) {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "empty icon");
  EXPECT_EQ(FindWindowW(L"OrvaneTrayWindow", nullptr), nullptr);
  // Not linked into this test program: the program's own resources are missing.
  EXPECT_FALSE(embedded_tray_icon_files().has_value());
}

}  // namespace
}  // namespace orvane::app::win32
