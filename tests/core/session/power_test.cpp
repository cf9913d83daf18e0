// Power requests end to end: power_ok, then the handler under the phone's stored name; refusals.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/identity/devices.hpp"
#include "session_fixture.hpp"
#include "support/fake_platform.hpp"

namespace orvane::test::session {
namespace {

using proto::ErrorCode;
using Request = FakePowerHandler::Request;

class PowerTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    credentials = seed();
  }

  core::ServiceConfig with_handler() {
    auto c = session_config();
    c.power_handler = handler;
    return c;
  }

  // A ping answered next: the session has handled everything sent before it.
  void settled(TestPhone& phone, std::uint64_t id) {
    ASSERT_TRUE(phone.send(proto::Ping{id}));
    EXPECT_EQ(describe(phone.receive()), text_item(proto::Pong{id}));
  }

  std::shared_ptr<FakePowerHandler> handler = std::make_shared<FakePowerHandler>();
  PhoneCredentials credentials;
};

TEST_F(PowerTest, EachActionIsAcceptedAndHandedOnUnderThePhonesName) {
  auto service = start(with_handler());
  auto phone = connect(*service);
  auto welcome = phone.hello(credentials);
  ASSERT_TRUE(welcome) << welcome.error();
  EXPECT_EQ(welcome->features, (std::vector<std::string>{"power"}));
  ASSERT_TRUE(phone.expect<proto::Relay>());
  ASSERT_TRUE(phone.expect<proto::Rdp>());

  const std::vector<std::pair<std::string, core::PowerAction>> actions = {
      {"lock", core::PowerAction::Lock},
      {"sleep", core::PowerAction::Sleep},
      {"restart", core::PowerAction::Restart},
      {"shutdown", core::PowerAction::Shutdown},
  };
  std::vector<Request> expected;
  std::uint64_t id = 10;
  for (const auto& [word, action] : actions) {
    ASSERT_TRUE(phone.send(proto::Power{id, word}));
    EXPECT_EQ(describe(phone.receive()), text_item(proto::PowerOk{id})) << word;
    settled(phone, id + 1000);
    expected.push_back({action, "Test phone"});
    EXPECT_EQ(handler->requests(), expected) << word;
    ++id;
  }
}

TEST_F(PowerTest, APhoneRemovedMeanwhileIsNamedByItsDeviceId) {
  auto service = start(with_handler());
  auto phone = welcomed(*service, credentials);
  {
    auto store = service->shared()->identity;
    auto lock = store->lock();
    ASSERT_TRUE(core::remove_device(*store, phone_a));
  }
  ASSERT_TRUE(phone.send(proto::Power{4, "lock"}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::PowerOk{4}));
  settled(phone, 5);
  EXPECT_EQ(handler->requests(), (std::vector<Request>{{core::PowerAction::Lock, phone_a}}));
}

TEST_F(PowerTest, AnUnknownActionIsUnsupportedAndReachesNoHandler) {
  auto service = start(with_handler());
  auto phone = welcomed(*service, credentials);
  std::uint64_t id = 1;
  for (std::string word : {"Lock", "reboot", "lock ", ""}) {
    ASSERT_TRUE(phone.send(proto::Power{id, word}));
    EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{id, ErrorCode::Unsupported})) << word;
    ++id;
  }
  // Without an id the message cannot be read at all.
  ASSERT_TRUE(phone.send_text(R"({"type":"power","action":"lock"})"));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{std::nullopt, ErrorCode::BadRequest}));
  settled(phone, 99);
  EXPECT_TRUE(handler->requests().empty());
}

TEST_F(PowerTest, WithoutAHandlerPowerIsUnsupportedAndNotOffered) {
  auto service = start(session_config());
  auto phone = connect(*service);
  auto welcome = phone.hello(credentials);
  ASSERT_TRUE(welcome) << welcome.error();
  EXPECT_TRUE(welcome->features.empty());
  ASSERT_TRUE(phone.expect<proto::Relay>());
  ASSERT_TRUE(phone.expect<proto::Rdp>());
  ASSERT_TRUE(phone.send(proto::Power{7, "lock"}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{7, ErrorCode::Unsupported}));
}

}  // namespace
}  // namespace orvane::test::session
