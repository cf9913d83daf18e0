#include "app/relay_override.hpp"

#include <gtest/gtest.h>

#include "app/status_text.hpp"
#include "core/log/log.hpp"

namespace orvane::app {
namespace {

TEST(RelayUrlOverride, ReplacesTheWholeAddressWhenSetAndValidUnicode) {
  struct Case {
    std::optional<std::string> value;
    bool applied;
  };
  const Case cases[] = {
      {std::string("ws://localhost:8080/relay"), true},
      {std::string("  not even a url "), true},  // taken as it is: the relay reports a bad address later
      {std::string(), true},                     // empty: an address error at the next connect
      {std::string("wss://중계.example/x"), true},
      {std::nullopt, false},
      {std::string("wss://bad\xff\xfe/x"), false},
      {std::string("\xed\xa0\x80"), false},  // a UTF-16 surrogate is no Unicode text
  };
  for (const auto& c : cases) {
    core::log::Capture logs;
    auto config = core::default_service_config("folder");
    const auto before = config.relay->url;
    EXPECT_EQ(apply_relay_url_override(config, c.value), c.applied);
    if (c.applied) {
      EXPECT_EQ(config.relay->url, *c.value);
      EXPECT_TRUE(logs.contains(core::log::Level::info, "orvane_pc", "중계 주소를 환경 변수 값으로 바꿉니다: " + *c.value));
    } else {
      EXPECT_EQ(config.relay->url, before);
      EXPECT_TRUE(logs.events().empty());
    }
  }
}

TEST(RelayUrlOverride, WithoutRelaySettingsNothingIsApplied) {
  core::log::Capture logs;
  auto config = core::default_service_config("folder");
  config.relay.reset();
  EXPECT_FALSE(apply_relay_url_override(config, std::string("ws://localhost:1/x")));
  EXPECT_FALSE(config.relay.has_value());
  EXPECT_TRUE(logs.events().empty());
}

TEST(StatusText, OutsideAccessLine) {
  using core::RelayStatus;
  struct Case {
    bool allow;
    RelayStatus relay;
    const char* text;
  };
  const Case cases[] = {
      {false, RelayStatus::off, "집 밖 연결: 꺼짐"},
      {false, RelayStatus::registered, "집 밖 연결: 꺼짐"},
      {true, RelayStatus::off, "집 밖 연결: 연결하는 중"},
      {true, RelayStatus::connecting, "집 밖 연결: 연결하는 중"},
      {true, RelayStatus::registered, "집 밖 연결: 대기 중"},
      {true, RelayStatus::failed, "집 밖 연결: 서버에 연결할 수 없음"},
  };
  for (const auto& c : cases) EXPECT_EQ(outside_status_text(c.allow, c.relay), c.text);
}

}  // namespace
}  // namespace orvane::app
