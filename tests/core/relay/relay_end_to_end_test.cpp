// End to end: the test phone at the test relay, the relay client of the running service, the
// forwarding connection, the bridge, the pipe and the phone session, with TLS from the phone to
// the session pinned to "cert.der".
#include <gtest/gtest.h>

#include <future>

#include "core/identity/devices.hpp"
#include "core/identity/settings.hpp"
#include "core/relay/relay_supervisor.hpp"
#include "core/session/session.hpp"
#include "relay_fixture.hpp"
#include "support/seed_phone.hpp"
#include "support/service_fixture.hpp"
#include "support/test_phone.hpp"

namespace orvane::core::relay_test {
namespace {

using test::Incoming;
using test::TestPhone;
using test::TestRelay;
using test::service::Instance;

void set_outside_access(IdentityStore& store, bool on) {
  auto lock = store.lock();
  auto settings = read_settings(store);
  settings.allow_remote = on;
  ASSERT_TRUE(save_settings(store, settings).has_value());
}

std::vector<TestRelay::Record> forward_events(const TestRelay& relay, const std::string& session,
                                              std::string_view event) {
  std::vector<TestRelay::Record> out;
  for (const auto& r : relay.forward_records(session)) {
    if (r.event == event) out.push_back(r);
  }
  return out;
}

class RelayEndToEnd : public test::service::ServiceTest {
 protected:
  test::Fingerprint cert_der_fingerprint() { return test::der_fingerprint(test::read_text(root_ / "config" / "cert.der")); }

  std::expected<TestPhone, std::string> phone_at(const TestRelay& relay) {
    return TestPhone::connect(test::phone_to(relay.phone_port(), cert_der_fingerprint()));
  }
};

TEST_F(RelayEndToEnd, APhoneThroughTheRelayIsWelcomedAndTheOutsideRulesHold) {
  TestRelay relay;
  const auto credentials = test::seed_phone(root_ / "config");
  auto c = config();
  c.relay = fast_relay_config(relay.url());
  Instance service(c);
  ASSERT_TRUE(service.start()) << service.error();
  auto store = service.shared()->identity;
  set_outside_access(*store, true);
  ASSERT_TRUE(relay.wait_until([](const TestRelay& r) { return !r.registrations().empty(); }));
  const auto registered_key = relay.registrations()[0].relay_key;
  ASSERT_TRUE(registered_key.has_value());

  // Pairing from outside is refused, and recorded.
  {
    auto stranger = phone_at(relay);
    ASSERT_TRUE(stranger) << stranger.error();
    ASSERT_TRUE(stranger->send(proto::PairStart{1, "Stranger", proto::Platform::Android,
                                                proto::encode_b64url(proto::random_32())}));
    auto refused = stranger->expect<proto::Error>();
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(*refused, (proto::Error{1, proto::ErrorCode::Unauthorized}));
    const auto entries = service.handle().list_remote_accesses();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].refused, "pairing");
  }

  // A paired phone is welcomed and told the relay key it reaches the PC with.
  auto phone = phone_at(relay);
  ASSERT_TRUE(phone) << phone.error();
  auto welcome = phone->hello(credentials);
  ASSERT_TRUE(welcome) << welcome.error();
  auto relay_notice = phone->expect<proto::Relay>();
  ASSERT_TRUE(relay_notice) << relay_notice.error();
  EXPECT_TRUE(relay_notice->enabled);
  EXPECT_EQ(relay_notice->key, proto::encode_b64url(*registered_key));
  ASSERT_TRUE(phone->expect<proto::Rdp>());

  // Outside access off: the phone is sent away; the bridge closes its forward without a code.
  set_outside_access(*store, false);
  const auto items = phone->receive_until_end();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(test::describe(items[0]), "text " + proto::encode_message(proto::Bye{proto::ByeReason::Shutdown}));
  EXPECT_EQ(test::describe(items[1]), "close without code");
  ASSERT_TRUE(relay.wait_until([](const TestRelay& r) { return !forward_events(r, "phone-2", "close").empty(); }));
  EXPECT_EQ(forward_events(relay, "phone-2", "close")[0].code, std::nullopt);
  ASSERT_TRUE(relay.wait_until([](const TestRelay& r) {
    for (const auto& rec : r.records()) {
      if (rec.connection == 1 && (rec.event == "ended" || rec.event == "close")) return true;
    }
    return false;
  })) << "the registration ends with outside access";

  // The stop ends every relay task with the server's.
  set_outside_access(*store, true);
  ASSERT_TRUE(relay.wait_until([](const TestRelay& r) { return r.registrations().size() >= 2; }));
  auto again = phone_at(relay);
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(again->hello(credentials));
  ASSERT_TRUE(again->expect<proto::Relay>());
  ASSERT_TRUE(again->expect<proto::Rdp>());
  auto state = service.server_state();
  ASSERT_NE(state, nullptr);
  // The phone reads on, as a phone does, so it answers the session's close.
  auto seen = std::async(std::launch::async, [&] { return again->receive_until_end(); });
  ASSERT_TRUE(service.stop());
  // The stop waits at most 2 s for the server's tasks: none is left when it returns.
  EXPECT_EQ(state->tasks.size(), 0u) << "the supervisor, the forward's bridge and the session ended";
  const auto end = seen.get();
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(test::describe(end.front()), "text " + proto::encode_message(proto::Bye{proto::ByeReason::Shutdown}));
}

// Over wss with the test CA: the same road with TLS both to the relay and, inside it, to the PC.
class RelayEndToEndOverWss : public RelayFixture {};

TEST_F(RelayEndToEndOverWss, APhoneIsWelcomedThroughATlsRelay) {
  const auto token = proto::random_32();
  {
    auto lock = identity_->lock();
    ASSERT_TRUE(add_device(*identity_, PairedDevice{"0b9d3c1e-7a52-4f0e-8c3d-2b1a0f9e8d7c", "Test phone",
                                                    proto::sha256_array(token), 1'700'000'000,
                                                    proto::Platform::Android}));
  }
  auto relay = start_relay(true);
  RelayedSessionTask session = [](async::PipeEnd stream, std::shared_ptr<ServerState> state, PreauthSlot slot,
                                  std::uint64_t number, ViewLimits limits) {
    return session_connection_task(ByteStream(std::move(stream)), std::move(state), std::move(slot), number, true,
                                   limits);
  };
  auto supervisor = server_->tasks.spawn(
      io_.get_executor(), relay_supervisor(context(fast_relay_config(relay->url("localhost")), session), server_,
                                           subscribe_keys(), server_->shutdown_signal));
  ASSERT_TRUE(supervisor.has_value());
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !r.registrations().empty(); }));

  test::Fingerprint pinned{};
  {
    auto lock = identity_->lock();
    const auto fp = certificate_fingerprint(*identity_);
    std::copy(fp.begin(), fp.end(), pinned.begin());
  }
  auto phone = TestPhone::connect(test::phone_to(relay->phone_port(), pinned));
  ASSERT_TRUE(phone) << phone.error();
  auto welcome = phone->hello(test::PhoneCredentials{"0b9d3c1e-7a52-4f0e-8c3d-2b1a0f9e8d7c", token});
  ASSERT_TRUE(welcome) << welcome.error();
  auto relay_notice = phone->expect<proto::Relay>();
  ASSERT_TRUE(relay_notice) << relay_notice.error();
  EXPECT_EQ(relay_notice->key, proto::encode_b64url(relay_key()));
}

}  // namespace
}  // namespace orvane::core::relay_test
