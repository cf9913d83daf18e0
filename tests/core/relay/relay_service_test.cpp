// The relay client inside the running service: the server starts the supervisor, which registers
// once outside access is on; a phone through the relay reaches the server's session task, which
// runs TLS with the PC's "cert.der"; the stop ends every relay task with the server's.
#include <gtest/gtest.h>

#include "core/identity/settings.hpp"
#include "relay_fixture.hpp"
#include "relay_phone.hpp"
#include "support/service_fixture.hpp"

namespace orvane::core::relay_test {
namespace {

using test::TestRelay;
using test::service::Instance;

class RelayService : public test::service::ServiceTest {
 protected:
  static void allow_outside_access(IdentityStore& store) {
    auto lock = store.lock();
    Settings settings = store.settings;
    settings.allow_remote = true;
    ASSERT_TRUE(save_settings(store, settings).has_value());
  }
};

TEST_F(RelayService, TheServerRegistersWithTheRelayAndAPhoneThroughItMeetsCertDer) {
  TestRelay relay;
  auto c = config();
  c.relay = fast_relay_config(relay.url());
  Instance instance(c);
  ASSERT_TRUE(instance.start()) << instance.error();
  ASSERT_TRUE(instance.status().wait_for([](const ServiceStatus& s) { return std::holds_alternative<service_status::Listening>(s); }));
  EXPECT_EQ(relay.connections(), 0) << "no relay key, no connection";

  allow_outside_access(*instance.shared()->identity);
  ASSERT_TRUE(relay.wait_until([](const TestRelay& r) { return !r.registrations().empty(); }));
  {
    auto lock = instance.shared()->identity->lock();
    EXPECT_EQ(relay.registrations()[0].relay_key, instance.shared()->identity->relay_key);
  }
  EXPECT_TRUE(relay.registrations()[0].signature_valid);

  // The relay's events reach the service's own broadcast.
  std::vector<RelayStatus> statuses;
  while (statuses.size() < 2) {
    auto event = instance.next_event();
    ASSERT_TRUE(event.has_value());
    if (auto* changed = std::get_if<RelayStatusChanged>(&*event)) statuses.push_back(changed->status);
  }
  EXPECT_EQ(statuses, (std::vector<RelayStatus>{RelayStatus::connecting, RelayStatus::registered}));

  asio::io_context phone_io;
  Phone phone(phone_io, test::read_text(root_ / "config" / "cert.der"));
  auto connected = asio::co_spawn(phone_io, phone.connect(relay.phone_port()), asio::use_future);
  phone_io.run();
  EXPECT_EQ(connected.get(), "");

  auto state = instance.server_state();
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(instance.stop());
  EXPECT_EQ(state->tasks.size(), 0u) << "every relay task ended within the stop's wait";
  ASSERT_TRUE(relay.wait_until([](const TestRelay& r) {
    for (const auto& rec : r.records()) {
      if (rec.connection == 1 && (rec.event == "ended" || rec.event == "close")) return true;
    }
    return false;
  }));
}

// With outside access on from the start, the supervisor's first status comes before the server
// loop could forward it: the loop's subscription is taken before the server's tasks start.
TEST_F(RelayService, TheFirstStatusOfAServerStartReachesTheService) {
  TestRelay relay;
  std::filesystem::create_directories(root_ / "config");
  test::write_text(root_ / "config" / "settings.json", R"({"allowRemote":true})");
  auto c = config();
  c.relay = fast_relay_config(relay.url());
  Instance instance(c);
  ASSERT_TRUE(instance.start()) << instance.error();
  std::vector<RelayStatus> statuses;
  while (statuses.size() < 2) {
    auto event = instance.next_event();
    ASSERT_TRUE(event.has_value());
    if (auto* changed = std::get_if<RelayStatusChanged>(&*event)) statuses.push_back(changed->status);
  }
  EXPECT_EQ(statuses, (std::vector<RelayStatus>{RelayStatus::connecting, RelayStatus::registered}));
}

}  // namespace
}  // namespace orvane::core::relay_test
