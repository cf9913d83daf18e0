// How sessions end: the pre-authentication and idle deadlines, the server's stop, the desktop's
// disconnect, and the watches that change under a connected phone.

#include <gtest/gtest.h>

#include <future>

#include "core/identity/devices.hpp"
#include "core/identity/settings.hpp"
#include "core/tunnel/rdp_status.hpp"
#include "session_fixture.hpp"
#include "support/fake_platform.hpp"

namespace orvane::test::session {
namespace {

const std::string closed = "close without code";

TEST_F(SessionTest, AConnectionThatNeverFinishesItsHandshakesIsDroppedAtThePreauthDeadline) {
  auto config = session_config();
  config.preauth_timeout = short_deadline;
  auto service = start(config);
  auto tcp_only = connect(*service, PhoneStage::Tcp);
  auto tls_only = connect(*service, PhoneStage::Tls);
  EXPECT_TRUE(tcp_only.wait_closed_by_server(10s));
  EXPECT_TRUE(tls_only.wait_closed_by_server(10s));
  EXPECT_TRUE(wait_preauth_count(*service, 0)) << "their admission places are free again";
}

TEST_F(SessionTest, APhoneThatNeverSaysHelloIsClosedAtThePreauthDeadlineWithNothingSaid) {
  auto config = session_config();
  config.preauth_timeout = short_deadline;
  auto service = start(config);
  auto phone = connect(*service);
  EXPECT_EQ(described(phone.receive_until_end(10s)), std::vector<std::string>{closed});
}

TEST_F(SessionTest, AnAuthenticatedPhoneThatOnlyPingsTheWebSocketTimesOut) {
  const auto credentials = seed();
  auto config = session_config();
  config.idle_timeout = short_deadline;
  auto service = start(config);
  auto phone = welcomed(*service, credentials);
  // WebSocket pings are answered but do not count as activity.
  EXPECT_TRUE(phone.ping());
  EXPECT_EQ(described(phone.receive_until_end(10s)),
            (std::vector<std::string>{text_item(proto::Bye{proto::ByeReason::Timeout}), closed}));
  auto gone = next_event_of<core::PhoneGone>(*service);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->device_id, phone_a);
}

TEST_F(SessionTest, StoppingTheServiceSaysShutdownToEverySession) {
  const auto credentials = seed();
  auto service = start(session_config());
  auto authenticated = welcomed(*service, credentials);
  auto waiting = connect(*service);
  ASSERT_TRUE(waiting.send_text(R"({"type":"nope"})"));  // the session runs its loop
  ASSERT_TRUE(waiting.receive().is_text());
  // Both phones read while the service stops, so each answers the close frame it is sent.
  auto first = std::async(std::launch::async, [&] { return described(authenticated.receive_until_end()); });
  auto second = std::async(std::launch::async, [&] { return described(waiting.receive_until_end()); });
  ASSERT_TRUE(service->stop());
  const std::vector<std::string> shutdown{text_item(proto::Bye{proto::ByeReason::Shutdown}), closed};
  EXPECT_EQ(first.get(), shutdown);
  EXPECT_EQ(second.get(), shutdown);
}

TEST_F(SessionTest, TheDesktopDisconnectsTheConnectedPhoneWithItsReason) {
  const auto credentials = seed();
  auto service = start(session_config());
  auto phone = welcomed(*service, credentials);
  EXPECT_EQ(service->handle().active_phone_id(), phone_a);
  EXPECT_FALSE(service->handle().active_phone_is_remote());
  EXPECT_FALSE(service->handle().disconnect_phone(phone_b, proto::ByeReason::Unpaired)) << "not the connected phone";
  EXPECT_TRUE(service->handle().disconnect_phone(phone_a, proto::ByeReason::Unpaired));
  EXPECT_EQ(described(phone.receive_until_end()),
            (std::vector<std::string>{text_item(proto::Bye{proto::ByeReason::Unpaired}), closed}));
  auto gone = next_event_of<core::PhoneGone>(*service);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->device_id, phone_a);
  EXPECT_FALSE(service->handle().active_phone_id());
}

TEST_F(SessionTest, ARelayKeyChangeIsPassedOnAndARemovedPhoneIsSentAway) {
  const auto credentials = seed();
  auto service = start(session_config());
  auto phone = welcomed(*service, credentials);
  auto store = service->shared()->identity;
  {
    auto lock = store->lock();
    auto settings = core::read_settings(*store);
    settings.allow_remote = true;
    ASSERT_TRUE(core::save_settings(*store, settings));
  }
  auto relay = phone.expect<proto::Relay>();
  ASSERT_TRUE(relay) << relay.error();
  EXPECT_TRUE(relay->enabled);
  std::optional<proto::Bytes32> key;
  {
    auto lock = store->lock();
    key = store->relay_key;
  }
  ASSERT_TRUE(key);
  EXPECT_EQ(relay->key, proto::encode_b64url(*key));

  // Removing the phone replaces the relay key; the session finds its phone gone.
  {
    auto lock = store->lock();
    ASSERT_TRUE(core::remove_device(*store, phone_a));
  }
  EXPECT_EQ(described(phone.receive_until_end()),
            (std::vector<std::string>{text_item(proto::Bye{proto::ByeReason::Unpaired}), closed}));
}

TEST_F(SessionTest, ARemoteDesktopChangeIsPassedOnOnlyWhenTheStateDiffers) {
  const auto credentials = seed();
  auto config = session_config();
  auto probe = std::make_shared<FakeRdpProbe>(FakeRdpProbe::bits(3389, true, true));
  config.rdp_probe = probe;
  auto service = start(config);
  auto phone = welcomed(*service, credentials);  // rdp "off": allowRdp is off
  auto store = service->shared()->identity;
  {
    auto lock = store->lock();
    auto settings = core::read_settings(*store);
    settings.allow_rdp = true;
    ASSERT_TRUE(core::save_settings(*store, settings));
  }
  auto state = service->server_state();
  ASSERT_TRUE(core::refresh_rdp_status(*state));
  EXPECT_EQ(describe(phone.receive()), R"(text {"type":"rdp","state":"ready"})");

  // A new port with the same availability wakes the session but tells the phone nothing.
  probe->set_value(FakeRdpProbe::bits(3390, true, true));
  ASSERT_TRUE(core::refresh_rdp_status(*state));
  probe->set_value(FakeRdpProbe::bits(3390, true, false));
  ASSERT_TRUE(core::refresh_rdp_status(*state));
  EXPECT_EQ(describe(phone.receive()), R"(text {"type":"rdp","state":"disabled"})");
}

TEST_F(SessionTest, AClosingPhoneEndsItsSessionAndFreesItsPlace) {
  seed();
  auto service = start(session_config());
  auto phone = connect(*service);
  ASSERT_TRUE(wait_preauth_count(*service, 1));
  ASSERT_TRUE(phone.close());
  EXPECT_TRUE(wait_preauth_count(*service, 0));
  auto dropped = connect(*service);
  ASSERT_TRUE(wait_preauth_count(*service, 1));
  dropped.reset();
  EXPECT_TRUE(wait_preauth_count(*service, 0));
}

}  // namespace
}  // namespace orvane::test::session
