#include "app/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/identity/settings.hpp"
#include "core/log/log.hpp"
#include "support/temp_folder.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::log::Level;

TEST(SettingsFolder, RoamingFolderOrTemporaryFolder) {
  EXPECT_EQ(settings_folder_from(fs::path("R"), fs::path("T")), fs::path("R") / "dastrel" / "Orvane PC" / "config");
  EXPECT_EQ(settings_folder_from(std::nullopt, fs::path("T")), fs::path("T") / "Orvane PC");
}

TEST(Utf8FromUtf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"C:\\Users\\홍길동", "C:\\Users\\홍길동"},
      {u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
      {std::u16string{u'a', char16_t(0xD83D), u'b'}, "a\xEF\xBF\xBD" "b"},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string{u'x', char16_t(0xD83D)}, "x\xEF\xBF\xBD"},
      {u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_from_utf16(c.in), c.out);
}

TEST(SignalRunningInstance, TriesFifteenTimesTwoHundredMillisecondsApart) {
  struct Case {
    int succeeds_on;  // 0: never
    bool result;
    int calls;
    std::size_t sleeps;
  };
  const Case cases[] = {{1, true, 1, 0}, {3, true, 3, 2}, {15, true, 15, 14}, {0, false, 15, 15}};
  for (const auto& c : cases) {
    int calls = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    const bool ok = signal_running_instance_with_retries(
        [&] { return ++calls == c.succeeds_on; }, 15, 200ms, [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
    EXPECT_EQ(ok, c.result) << c.succeeds_on;
    EXPECT_EQ(calls, c.calls) << c.succeeds_on;
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(c.sleeps, 200ms)) << c.succeeds_on;
  }
}

TEST(StartLine, NamesTheSettingsFolder) {
  EXPECT_EQ(start_line(fs::path("/home/u/.config/x")), "Orvane PC 시작, 설정 폴더 /home/u/.config/x");
  EXPECT_EQ(bt_address_line(std::nullopt), "블루투스 주소: None");
  EXPECT_EQ(bt_address_line("00:1A:7D:DA:71:13"), "블루투스 주소: Some(\"00:1A:7D:DA:71:13\")");
}

class SettingsSync : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_protection_key_in(temp_.path());
    auto loaded = core::load_or_create(temp_.path() / "config");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    store_ = *loaded;
  }

  void store_settings(bool launch_at_login, bool allow_remote) {
    auto lock = store_->lock();
    auto settings = core::read_settings(*store_);
    settings.launch_at_login = launch_at_login;
    settings.allow_remote = allow_remote;
    ASSERT_TRUE(core::save_settings(*store_, settings).has_value());
  }

  test::TempFolder temp_;
  std::shared_ptr<core::IdentityStore> store_;
};

TEST_F(SettingsSync, AutostartFollowsLaunchAtLogin) {
  struct Case {
    bool launch_at_login;
    bool enabled;
    bool set_fails;
    std::vector<bool> set_calls;
    bool warned;
  };
  const Case cases[] = {
      {true, false, false, {true}, false},  {false, true, false, {false}, false}, {true, true, false, {}, false},
      {false, false, false, {}, false},     {true, false, true, {true}, true},
  };
  for (const auto& c : cases) {
    store_settings(c.launch_at_login, false);
    core::log::Capture capture;
    std::vector<bool> set_calls;
    int keep_awake_calls = 0;
    sync_settings(*store_, {.autostart_enabled = [&] { return c.enabled; },
                            .set_autostart = [&](bool on) -> std::expected<void, std::string> {
                              set_calls.push_back(on);
                              if (c.set_fails) return std::unexpected(std::string("액세스가 거부되었습니다."));
                              return {};
                            },
                            .apply_keep_awake = [&](bool) { return ++keep_awake_calls, true; }});
    EXPECT_EQ(set_calls, c.set_calls);
    EXPECT_EQ(capture.contains(Level::warn, log_target, "자동 실행 설정 실패: 액세스가 거부되었습니다."), c.warned);
    EXPECT_EQ(keep_awake_calls, 0) << "allowRemote is off";
  }
}

TEST_F(SettingsSync, AllowRemoteKeepsThePcAwake) {
  for (const bool fails : {false, true}) {
    store_settings(true, true);
    core::log::Capture capture;
    std::vector<bool> keep_awake_calls;
    sync_settings(*store_, {.autostart_enabled = [] { return true; },
                            .set_autostart = [](bool) -> std::expected<void, std::string> { return {}; },
                            .apply_keep_awake = [&](bool on) {
                              keep_awake_calls.push_back(on);
                              return !fails;
                            }});
    EXPECT_EQ(keep_awake_calls, std::vector<bool>{true});
    EXPECT_EQ(capture.contains(Level::warn, log_target, "절전 막기 설정 실패"), fails);
  }
}

TEST(InstallDailyLog, WritesTheProgramsLinesToTodaysFile) {
  test::TempFolder temp;
  auto sink = install_daily_log(temp.path());
  ASSERT_NE(sink, nullptr);
  core::log::info(log_target, start_line(temp.path()));
  sink->drain();
  core::log::remove_sink(sink);
  const auto file = temp.path() / "logs" / daily_log_file_name("orvane-pc", "log", std::chrono::system_clock::now());
  EXPECT_THAT(test::read_text(file), ::testing::HasSubstr(" info "));
  EXPECT_THAT(test::read_text(file), ::testing::HasSubstr("orvane_pc: " + start_line(temp.path())));
}

}  // namespace
}  // namespace orvane::app
