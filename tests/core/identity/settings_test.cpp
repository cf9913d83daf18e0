#include "core/identity/settings.hpp"

#include <gtest/gtest.h>

#include "support/identity_fixture.hpp"

namespace orvane::core {
namespace {

namespace identity = orvane::test::identity;
using identity::read_text;
using identity::write_text;
namespace fs = std::filesystem;

TEST(SettingsFile, PrettyTextIsExactInFileOrder) {
  EXPECT_EQ(format_settings(Settings{}),
            "{\n"
            "  \"allowScreenView\": true,\n"
            "  \"launchAtLogin\": true,\n"
            "  \"viewNoticeShown\": false,\n"
            "  \"firewallNotice\": \"\",\n"
            "  \"allowRemote\": false,\n"
            "  \"remoteExplained\": false,\n"
            "  \"remoteNoticeShown\": false,\n"
            "  \"allowRdp\": false,\n"
            "  \"firstQrShown\": false\n"
            "}");
  Settings flipped;
  flipped.firewall_notice = "narrow";
  flipped.allow_screen_view = false;
  flipped.launch_at_login = false;
  flipped.view_notice_shown = true;
  flipped.allow_remote = true;
  flipped.remote_explained = true;
  flipped.remote_notice_shown = true;
  flipped.allow_rdp = true;
  flipped.first_qr_shown = true;
  EXPECT_EQ(format_settings(flipped),
            "{\n"
            "  \"allowScreenView\": false,\n"
            "  \"launchAtLogin\": false,\n"
            "  \"viewNoticeShown\": true,\n"
            "  \"firewallNotice\": \"narrow\",\n"
            "  \"allowRemote\": true,\n"
            "  \"remoteExplained\": true,\n"
            "  \"remoteNoticeShown\": true,\n"
            "  \"allowRdp\": true,\n"
            "  \"firstQrShown\": true\n"
            "}");
  EXPECT_EQ(parse_settings(format_settings(flipped)), flipped);
  // Each flag lands in its own field.
  bool Settings::* const fields[] = {&Settings::allow_screen_view, &Settings::launch_at_login,
                                    &Settings::view_notice_shown, &Settings::allow_remote,
                                    &Settings::remote_explained,  &Settings::remote_notice_shown,
                                    &Settings::allow_rdp,         &Settings::first_qr_shown};
  for (auto field : fields) {
    Settings one;
    one.*field = !(one.*field);
    EXPECT_EQ(parse_settings(format_settings(one)), one);
  }
}

TEST(SettingsFile, ReadingRules) {
  Settings remote_only;
  remote_only.allow_remote = true;
  Settings notice;
  notice.firewall_notice = "public";
  struct Case {
    const char* text;
    std::optional<Settings> expected;
  };
  const Case cases[] = {
      {"{}", Settings{}},
      {"{\"allowRemote\":true}", remote_only},
      {"{\"allowRemote\":true,\"unknown\":{\"x\":[null]}}", remote_only},
      // Members that are not read are skipped whatever they hold.
      {"{\"allowRemote\":true,\"unknown\":{\"x\":1,\"x\":2}}", remote_only},
      {"{\"unknown\":1,\"allowRemote\":true,\"unknown\":[]}", remote_only},
      {"{\"allowRemote\":true,\"unknown\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
       "{}]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
       remote_only},
      {"{\"AllowRemote\":true}", Settings{}},  // names are case-sensitive: an unknown key
      {"{\"firewallNotice\":\"public\"}", notice},
      {"{\"allowRemote\":true,\"allowRdp\":\"yes\"}", std::nullopt},
      {"{\"allowRemote\":null}", std::nullopt},
      {"{\"allowRemote\":1}", std::nullopt},
      {"{\"firewallNotice\":null}", std::nullopt},
      {"{\"firewallNotice\":5}", std::nullopt},
      {"{\"allowRemote\":true,\"allowRemote\":true}", std::nullopt},
      {"[true]", std::nullopt},
      {"true", std::nullopt},
      {"", std::nullopt},
      {"{\"allowRemote\":true", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_settings(c.text), c.expected) << c.text;
}

class SettingsTest : public identity::IdentityFolderTest {
 protected:
  void SetUp() override {
    IdentityFolderTest::SetUp();
    store_ = load();
    ASSERT_TRUE(store_);
  }
  std::shared_ptr<IdentityStore> store_;
};

TEST_F(SettingsTest, DamagedFileGivesDefaultsAndStaysUntouched) {
  const std::string text = "{\"allowRemote\":true,\"allowRdp\":\"on\"}";
  write_text(file("settings.json"), text);
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_EQ(read_settings(*store), Settings{});
  EXPECT_FALSE(store->relay_key);  // allowRemote was not taken over
  EXPECT_EQ(read_text(file("settings.json")), text);
}

TEST_F(SettingsTest, FirstSaveCreatesTheFileAndKeepsHandSetMarkers) {
  EXPECT_FALSE(fs::exists(file("settings.json")));
  write_text(file("settings.json"), "{\"remoteNoticeShown\":true,\"extra\":1}");
  auto store = load();
  ASSERT_TRUE(store);
  Settings s = read_settings(*store);
  EXPECT_TRUE(s.remote_notice_shown);
  s.allow_rdp = true;
  ASSERT_TRUE(save_settings(*store, s));
  EXPECT_EQ(read_text(file("settings.json")), format_settings(s));
  EXPECT_EQ(read_settings(*store), s);
  EXPECT_TRUE(read_settings(*store).remote_notice_shown);
  auto reloaded = load();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(read_settings(*reloaded), s);
}

TEST_F(SettingsTest, ANoticeThatIsNotUtf8IsSavedAndKeptAsReplacementCharacters) {
  Settings s = read_settings(*store_);
  s.firewall_notice = "rule\xff";
  ASSERT_TRUE(save_settings(*store_, s));
  EXPECT_EQ(read_settings(*store_).firewall_notice, "rule\xEF\xBF\xBD");
  auto reloaded = load();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(read_settings(*reloaded), read_settings(*store_));
}

TEST_F(SettingsTest, SwitchingOutsideAccessOnMakesTheKeyBeforeTheSettings) {
  auto rx = store_->subscribe_relay_key();
  Settings on = read_settings(*store_);
  on.allow_remote = true;
  on.remote_explained = true;

  // The settings write fails: the new key stays (in the store and in "relay.protected"), the
  // settings do not change and nothing is published.
  block_writes_to("settings.json");
  ASSERT_FALSE(save_settings(*store_, on));
  ASSERT_TRUE(store_->relay_key);
  const auto key = store_->relay_key;
  EXPECT_EQ(read_settings(*store_), Settings{});
  EXPECT_FALSE(rx.has_changed());
  auto on_disk = read_protected(file("relay.protected"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(parse_relay_file(identity::text_of(*on_disk)), key);

  unblock_writes_to("settings.json");
  const auto version = rx.version();
  ASSERT_TRUE(save_settings(*store_, on));
  EXPECT_EQ(store_->relay_key, key);  // no second key
  EXPECT_EQ(rx.version(), version + 1);
  EXPECT_EQ(rx.current(), RelayKeyState{key});
}

TEST_F(SettingsTest, OffAndOnAgainPublishTheSameKeyAndSameValuesWakeNobody) {
  Settings s = read_settings(*store_);
  s.allow_remote = true;
  ASSERT_TRUE(save_settings(*store_, s));
  const auto key = store_->relay_key;
  ASSERT_TRUE(key);
  auto rx = store_->subscribe_relay_key();

  struct Step {
    bool allow_remote;
    bool wakes;
  };
  const Step steps[] = {{false, true}, {false, false}, {true, true}, {true, false}};
  for (const Step& step : steps) {
    age_files();
    const auto before = times();
    const auto version = rx.version();
    s.allow_remote = step.allow_remote;
    ASSERT_TRUE(save_settings(*store_, s));
    EXPECT_NE(times()["settings.json"], before.at("settings.json"));  // rewritten every time
    EXPECT_EQ(rx.version(), version + (step.wakes ? 1 : 0));
    EXPECT_EQ(rx.current(), step.allow_remote ? RelayKeyState{key} : RelayKeyState{});
    // Switching off keeps the key, in the store and on disk.
    EXPECT_EQ(store_->relay_key, key);
    EXPECT_TRUE(fs::exists(file("relay.protected")));
  }
}

TEST_F(SettingsTest, FailedKeyWriteFailsTheSave) {
  block_writes_to("relay.protected");
  Settings s = read_settings(*store_);
  s.allow_remote = true;
  auto rx = store_->subscribe_relay_key();
  ASSERT_FALSE(save_settings(*store_, s));
  EXPECT_EQ(read_settings(*store_), Settings{});
  EXPECT_FALSE(fs::exists(file("settings.json")));
  EXPECT_FALSE(rx.has_changed());
  // The key already made stays in the store; the next save reuses it.
  ASSERT_TRUE(store_->relay_key);
  const auto key = store_->relay_key;
  unblock_writes_to("relay.protected");
  ASSERT_TRUE(save_settings(*store_, s));
  EXPECT_EQ(store_->relay_key, key);
  EXPECT_EQ(rx.current(), RelayKeyState{key});
}

}  // namespace
}  // namespace orvane::core
