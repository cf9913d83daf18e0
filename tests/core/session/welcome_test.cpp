// The pieces of welcome and of the error replies that need no connection: the feature list, the
// relay notice and the request ids.

#include "core/session/welcome.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/session/request_ids.hpp"
#include "support/fake_platform.hpp"

namespace orvane::core {
namespace {

using Features = std::vector<std::string>;

TEST(WelcomeFeatures, EachInterfaceAddsItsFeaturesInTheFixedOrder) {
  struct Case {
    bool screen, input, can_open_apps, power, network;
    Features expected;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, false, {}},
      {true, false, false, false, false, {"cursor_view", "view_fit"}},
      {false, true, false, false, false, {"input"}},
      {false, true, true, false, false, {"input", "open_app"}},
      {false, false, false, true, false, {"power"}},
      {false, false, false, false, true, {"wake"}},
      {true, true, true, true, true, {"cursor_view", "view_fit", "input", "open_app", "power", "wake"}},
      {true, true, false, true, true, {"cursor_view", "view_fit", "input", "power", "wake"}},
  };
  for (const auto& c : cases) {
    ServiceConfig config;
    if (c.screen) config.screen_source = std::make_shared<test::FakeScreenSource>();
    if (c.input) config.input_sink = std::make_shared<test::FakeInputSink>(c.can_open_apps);
    if (c.power) config.power_handler = std::make_shared<test::FakePowerHandler>();
    if (c.network) config.network_info = std::make_shared<test::FakeNetworkInfo>();
    EXPECT_EQ(welcome_features(config), c.expected)
        << c.screen << c.input << c.can_open_apps << c.power << c.network;
  }
}

TEST(WelcomeFeatures, AsksTheInputSinkOnceWhetherItOpensApps) {
  ServiceConfig config;
  auto sink = std::make_shared<test::FakeInputSink>(true);
  config.input_sink = sink;
  (void)welcome_features(config);
  EXPECT_EQ(sink->can_open_apps_calls(), 1);
}

TEST(RelayNotice, CarriesTheKeyOnlyWhileOutsideAccessIsOn) {
  EXPECT_EQ(proto::encode_message(relay_notice(RelayKeyState{})), R"({"type":"relay","enabled":false})");
  proto::Bytes32 key{};
  key[0] = 0xFB;
  key[31] = 0x01;
  const auto text = proto::encode_message(relay_notice(RelayKeyState{key}));
  EXPECT_EQ(text, R"({"type":"relay","enabled":true,"key":")" + proto::encode_b64url(key) + R"("})");
  EXPECT_EQ(proto::encode_b64url(key).size(), 43u);
}

TEST(JsonRequestId, OnlyANonNegativeIntegerIdOfAnObjectCounts) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;
  };
  const std::vector<Case> cases = {
      {R"({"type":"nope","id":7})", 7},
      {R"({"id":7,"other":[1,2,{"x":null}]})", 7},
      {R"({"id":18446744073709551615})", 18446744073709551615ull},
      {R"({"id":0})", 0},
      {R"({"id":-7})", std::nullopt},
      {R"({"id":-1})", std::nullopt},
      {R"({"id":7.5})", std::nullopt},
      {R"({"id":7.0})", std::nullopt},
      {R"({"id":"7"})", std::nullopt},
      {R"({"id":18446744073709551616})", std::nullopt},
      {R"({"type":"ping"})", std::nullopt},
      {R"([{"id":7}])", std::nullopt},
      {"7", std::nullopt},
      {"not json", std::nullopt},
      {R"({"id":7)", std::nullopt},
      {R"({"id":7} trailing)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_request_id(c.text), c.id) << c.text;
}

TEST(JsonRequestId, DeepNestingIsRefusedNotRecursedInto) {
  std::string text = R"({"id":3,"deep":)" + std::string(10'000, '[') + std::string(10'000, ']') + "}";
  EXPECT_EQ(json_request_id(text), std::nullopt);
}

TEST(MessageRequestId, KindsWithAnIdGiveIt) {
  EXPECT_EQ(message_request_id(proto::Ping{5}), 5u);
  EXPECT_EQ(message_request_id(proto::Hello{9, 1, "d", "t"}), 9u);
  EXPECT_EQ(message_request_id(proto::PairAbort{3}), 3u);
  EXPECT_EQ(message_request_id(proto::Error{std::nullopt, proto::ErrorCode::BadRequest}), std::nullopt);
  EXPECT_EQ(message_request_id(proto::Error{4, proto::ErrorCode::BadRequest}), 4u);
  EXPECT_EQ(message_request_id(proto::ViewState{8, proto::ViewStreamState::Stopped}), 8u);
  EXPECT_EQ(message_request_id(proto::RdpState{}), std::nullopt);
  EXPECT_EQ(message_request_id(proto::MouseMove{1, 2}), std::nullopt);
  EXPECT_EQ(message_request_id(proto::Bye{}), std::nullopt);
  EXPECT_EQ(message_request_id(proto::RdpClose{}), std::nullopt);
  EXPECT_EQ(message_request_id(proto::Discover{1, "n"}), std::nullopt);
}

}  // namespace
}  // namespace orvane::core
