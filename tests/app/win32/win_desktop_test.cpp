// The input desktop's name as Windows gives it, and web addresses opened only on the normal
// desktop: the lock screen's name is injected (Wine has no lock screen).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/win32/win_input.hpp"
#include "app/win32/win_screen.hpp"
#include "core/log/log.hpp"

namespace {

using orvane::app::WinInput;

TEST(InputDesktop, TheNormalDesktopIsDefault) {
  const auto name = orvane::app::read_input_desktop_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, u"Default");
  EXPECT_TRUE(orvane::app::input_desktop_is_default());
}

TEST(WinInputOpenUrl, OpensOnTheNormalDesktopOnly) {
  std::atomic<int> opened{0};
  const auto opener = [&](std::string address) {
    if (address == "https://www.example.com/") ++opened;
  };
  {
    orvane::core::log::Capture capture;
    WinInput locked(opener, [] { return std::u16string(u"Winlogon"); });
    EXPECT_TRUE(locked.can_open_apps());
    locked.open_url("https://www.example.com/");
    EXPECT_TRUE(capture.contains(orvane::core::log::Level::info, "orvane_pc::input_win",
                                 "잠금 화면이라 열지 않음: https://www.example.com/"));
  }
  WinInput normal(opener);  // the real desktop's name
  normal.open_url("https://www.example.com/");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (opened.load() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(opened.load(), 1);
}

TEST(WinInput, WithoutAnOpenerNoApps) { EXPECT_FALSE(WinInput({}).can_open_apps()); }

}  // namespace
