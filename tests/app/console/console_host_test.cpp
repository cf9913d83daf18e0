// The console host's command line, settings folder and terminal texts.

#include "app/console/console_host.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace console = orvane::app::console;
namespace fs = std::filesystem;

std::expected<console::ConsoleOptions, std::string> parse(std::vector<std::string_view> args) {
  return console::parse_console_args(args);
}

TEST(ConsoleArgs, ReadsTheOptionsAndRefusesBadOnes) {
  auto none = parse({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->settings);
  EXPECT_FALSE(none->bind);

  auto both = parse({"--settings", "/tmp/o pc", "--bind", "127.0.0.1"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->settings, fs::path("/tmp/o pc"));
  EXPECT_EQ(both->bind, boost::asio::ip::make_address("127.0.0.1"));
  EXPECT_TRUE(parse({"--help"})->help);

  for (const auto& bad : std::vector<std::vector<std::string_view>>{
           {"--settings"}, {"--settings", ""}, {"--bind", "not-an-address"}, {"--bind"}, {"--verbose"}, {"extra"}}) {
    EXPECT_FALSE(parse(bad)) << bad[0];
  }
}

TEST(ConsoleSettingsDir, FollowsTheUsersConfigurationFolder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> option;
    fs::path expected;
  };
  // Absolute on every platform.
  const fs::path root = fs::temp_directory_path();
  const std::string cfg = (root / "cfg").string();
  const std::string home = (root / "home").string();
  const std::vector<Case> cases = {
      {{{"XDG_CONFIG_HOME", cfg}, {"HOME", home}}, std::nullopt, root / "cfg" / "Orvane PC" / "config"},
      {{{"HOME", home}}, std::nullopt, root / "home" / ".config" / "Orvane PC" / "config"},
      // A relative XDG_CONFIG_HOME is invalid and ignored.
      {{{"XDG_CONFIG_HOME", "cfg"}, {"HOME", home}}, std::nullopt, root / "home" / ".config" / "Orvane PC" / "config"},
      {{{"XDG_CONFIG_HOME", cfg}}, root / "given", root / "given"},
  };
  for (const auto& c : cases) {
    console::ConsoleOptions options;
    options.settings = c.option;
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(console::console_settings_dir(options, env), c.expected);
  }
  const auto fallback = console::console_settings_dir({}, [](const char*) { return std::optional<std::string>(); });
  EXPECT_EQ(fallback.filename(), "Orvane PC");
}

TEST(ConsoleTexts, NameEveryStatusWithItsNumbers) {
  namespace s = orvane::core::service_status;
  EXPECT_EQ(console::describe_status(s::Starting{}), "상태: 시작하는 중");
  EXPECT_EQ(console::describe_status(s::Listening{47812}), "상태: 포트 47812에서 연결을 기다립니다");
  EXPECT_EQ(console::describe_status(s::Failed{3}), "상태: 서버를 열지 못했습니다 (연속 3번)");
  EXPECT_EQ(console::describe_status(s::Stopped{}), "상태: 멈췄습니다");
  EXPECT_EQ(console::describe_event(orvane::core::PhoneConnected{"d-1", "갤럭시"}, false), "이벤트: 폰이 연결되었습니다: 갤럭시 (d-1)");
}

}  // namespace
