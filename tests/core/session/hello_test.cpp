// hello and welcome end to end: the token check, the welcome text with and without each platform
// interface, the notices that follow, and one connected phone at a time.

#include <gtest/gtest.h>

#include "core/identity/devices.hpp"
#include "session_fixture.hpp"
#include "support/fake_platform.hpp"

namespace orvane::test::session {
namespace {

using proto::ErrorCode;

core::AdapterInfo adapter(core::MacAddress mac, core::Ipv4Address ip, std::uint8_t prefix, std::uint8_t is_virtual = 0) {
  return core::AdapterInfo{is_virtual, mac, ip, prefix};
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST_F(SessionTest, APairedPhoneIsWelcomedThenToldTheRelayAndRemoteDesktopStates) {
  const auto phone_credentials = seed();
  auto service = start(session_config());
  auto phone = connect(*service);
  ASSERT_TRUE(phone.send(proto::Hello{41, 1, phone_credentials.device_id, phone_credentials.token_text()}));

  const std::string welcome = R"({"type":"welcome","id":41,"proto":1,"pcId":)" + quoted(service->pc_id()) +
                              R"(,"name":)" + quoted(core::pc_display_name()) + R"(,"os":"windows","features":[]})";
  EXPECT_EQ(describe(phone.receive()), "text " + welcome) << "no platform interface: no features and no macs";
  EXPECT_EQ(describe(phone.receive()), R"(text {"type":"relay","enabled":false})");
  EXPECT_EQ(describe(phone.receive()), R"(text {"type":"rdp","state":"off"})");

  auto connected = next_event_of<core::PhoneConnected>(*service);
  ASSERT_TRUE(connected);
  EXPECT_EQ(*connected, (core::PhoneConnected{phone_a, "Test phone"}));
  EXPECT_EQ(core::current_phone_id(*service->server_state()), phone_a);

  // Authenticated: requests are served, and the admission place was given back.
  ASSERT_TRUE(phone.send(proto::Ping{42}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Pong{42}));
  EXPECT_TRUE(wait_preauth_count(*service, 0));

  ASSERT_TRUE(phone.close());
  auto gone = next_event_of<core::PhoneGone>(*service);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->device_id, phone_a);
}

TEST_F(SessionTest, TheWelcomeNamesEachConfiguredInterfaceAndTheNetworkAddresses) {
  struct Case {
    const char* name;
    bool every_interface;
    bool can_open_apps;
    std::optional<std::string> bt_address;
    std::string tail;  // the welcome after "features"
  };
  const std::vector<Case> cases = {
      {"every interface", true, true, "00:1A:7D:DA:71:13",
       R"("features":["cursor_view","view_fit","input","open_app","power","wake"],"btAddress":"00:1A:7D:DA:71:13",)"
       R"("macs":["0A:1B:2C:3D:4E:5F","0A:1B:2C:3D:4E:60"]})"},
      {"no app opening", true, false, std::nullopt,
       R"("features":["cursor_view","view_fit","input","power","wake"],"macs":["0A:1B:2C:3D:4E:5F","0A:1B:2C:3D:4E:60"]})"},
      {"Bluetooth only", false, false, "00:1A:7D:DA:71:13", R"("features":[],"btAddress":"00:1A:7D:DA:71:13"})"},
  };
  const auto credentials = seed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = session_config();
    config.bt_address = c.bt_address;
    if (c.every_interface) {
      config.screen_source = std::make_shared<FakeScreenSource>();
      config.input_sink = std::make_shared<FakeInputSink>(c.can_open_apps);
      config.power_handler = std::make_shared<FakePowerHandler>();
      config.network_info = std::make_shared<FakeNetworkInfo>(std::vector<core::AdapterInfo>{
          adapter({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, {192, 168, 1, 20}, 24),
          adapter({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, {10, 0, 0, 7}, 8),      // same MAC again
          adapter({0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, {8, 8, 8, 8}, 24),      // public address
          adapter({0x02, 0x00, 0x00, 0x00, 0x00, 0x02}, {192, 168, 56, 1}, 24, 1),  // virtual
          adapter({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x60}, {172, 16, 4, 1}, 16),
      });
    }
    auto service = start(config);
    auto phone = connect(*service);
    ASSERT_TRUE(phone.send(proto::Hello{1, 1, credentials.device_id, credentials.token_text()}));
    const std::string expected = R"({"type":"welcome","id":1,"proto":1,"pcId":)" + quoted(service->pc_id()) +
                                 R"(,"name":)" + quoted(core::pc_display_name()) + R"(,"os":"windows",)" + c.tail;
    EXPECT_EQ(describe(phone.receive()), "text " + expected);
  }
}

TEST_F(SessionTest, AnyProtoButZeroIsAcceptedAndTheWelcomeSaysOne) {
  const auto credentials = seed();
  auto service = start(session_config());
  auto phone = connect(*service);
  ASSERT_TRUE(phone.send(proto::Hello{3, 2, credentials.device_id, credentials.token_text()}));
  auto welcome = phone.expect<proto::Welcome>();
  ASSERT_TRUE(welcome) << welcome.error();
  EXPECT_EQ(welcome->proto, 1u);
}

TEST_F(SessionTest, ARefusedHelloIsAnsweredAndTheConnectionCloses) {
  const auto credentials = seed();
  const auto other = proto::encode_b64url(proto::random_32());
  struct Case {
    const char* name;
    proto::Hello hello;
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {"wrong token", {7, 1, credentials.device_id, other}, ErrorCode::Unauthorized},
      {"token not 32 bytes", {7, 1, credentials.device_id, "c2hvcnQ"}, ErrorCode::Unauthorized},
      {"token with padding", {7, 1, credentials.device_id, credentials.token_text() + "="}, ErrorCode::Unauthorized},
      {"unpaired phone", {7, 1, phone_b, credentials.token_text()}, ErrorCode::Unauthorized},
      {"proto 0", {7, 0, credentials.device_id, credentials.token_text()}, ErrorCode::ProtoUnsupported},
  };
  auto service = start(session_config());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto phone = connect(*service);
    ASSERT_TRUE(phone.send(c.hello));
    EXPECT_EQ(described(phone.receive_until_end()),
              (std::vector<std::string>{text_item(proto::Error{7, c.code}), "close without code"}));
  }
  EXPECT_FALSE(core::current_phone_id(*service->server_state()));
  EXPECT_TRUE(wait_preauth_count(*service, 0));
}

TEST_F(SessionTest, APhoneThatAuthenticatesReplacesTheConnectedOne) {
  const auto a = seed(phone_a);
  const auto b = seed(phone_b);
  auto service = start(session_config());
  auto first = welcomed(*service, a);
  ASSERT_TRUE(next_event_of<core::PhoneConnected>(*service));

  auto second = welcomed(*service, b);
  EXPECT_EQ(described(first.receive_until_end()),
            (std::vector<std::string>{text_item(proto::Bye{proto::ByeReason::Replaced}), "close without code"}));
  auto replaced = next_event_of<core::PhoneReplaced>(*service);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, (core::PhoneReplaced{phone_a, phone_b}));

  // The same phone on a new connection replaces its own older session too.
  auto again = welcomed(*service, b);
  EXPECT_EQ(described(second.receive_until_end()),
            (std::vector<std::string>{text_item(proto::Bye{proto::ByeReason::Replaced}), "close without code"}));
  replaced = next_event_of<core::PhoneReplaced>(*service);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, (core::PhoneReplaced{phone_b, phone_b}));

  ASSERT_TRUE(again.send(proto::Ping{5}));
  EXPECT_EQ(describe(again.receive()), text_item(proto::Pong{5})) << "the newest session stays";
  EXPECT_EQ(core::current_phone_id(*service->server_state()), phone_b);
}

TEST_F(SessionTest, HelloAndWakeAfterAuthenticationAreUnsupported) {
  const auto credentials = seed();
  auto service = start(session_config());
  auto phone = welcomed(*service, credentials);
  ASSERT_TRUE(phone.send(proto::Hello{8, 1, credentials.device_id, credentials.token_text()}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{8, ErrorCode::Unsupported}));
  ASSERT_TRUE(phone.send(proto::Wake{9, 1, credentials.device_id, credentials.token_text(), "0A:1B:2C:3D:4E:5F"}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{9, ErrorCode::Unsupported}));
  ASSERT_TRUE(phone.send(proto::Ping{10}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Pong{10}));
}

}  // namespace
}  // namespace orvane::test::session
