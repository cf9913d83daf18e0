// The service handle's operations with and without a running server.

#include <gtest/gtest.h>

#include "core/identity/settings.hpp"
#include "core/service/service.hpp"
#include "proto/pair_link.hpp"
#include "support/fake_platform.hpp"
#include "support/service_fixture.hpp"

namespace orvane::test::service {
namespace {

const proto::Ipv4Address lan{192, 168, 1, 20};

TEST_F(ServiceTest, WithoutARunningServerTheHandleGivesItsFixedAnswers) {
  // Every port is taken, so the server never listens.
  auto a = occupy(base_);
  auto b = occupy(static_cast<std::uint16_t>(base_ + 1));
  auto c = occupy(static_cast<std::uint16_t>(base_ + 2));
  Instance service(config());
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([](auto& s) { return is<status::Failed>(s); }));
  const ServiceHandle& handle = service.handle();

  EXPECT_EQ(handle.relay_state(), core::RelayStatus::off);
  EXPECT_EQ(handle.rdp_status(), (core::RdpStatus{0, proto::RdpAvailability::Off}));
  handle.refresh_rdp_status();
  EXPECT_FALSE(handle.active_phone_id());
  EXPECT_FALSE(handle.active_phone_is_remote());
  EXPECT_FALSE(handle.disconnect_phone("any", proto::ByeReason::Unpaired));
  EXPECT_FALSE(handle.new_pairing_offer(std::chrono::minutes(2), std::vector{lan}, "PC"));

  // What needs no server works already.
  EXPECT_TRUE(is<status::Failed>(handle.current_status()));
  auto status = handle.subscribe_status();
  EXPECT_FALSE(status.has_changed()) << "the current value counts as seen";
  EXPECT_TRUE(handle.list_rdp_accesses().empty());
  EXPECT_TRUE(handle.unnotified_rdp_accesses().empty());
  handle.mark_rdp_accesses_notified();
  EXPECT_TRUE(handle.list_remote_accesses().empty());
  EXPECT_FALSE(handle.pairing_busy());
  handle.allow_pairing_for(std::chrono::minutes(2));
  ASSERT_TRUE(handle.shared->pairing_state->begin_pairing_attempt(false)) << "the window is open";
  EXPECT_TRUE(handle.pairing_busy());
  handle.shared->pairing_state->end_pairing_attempt(true);
  handle.offer_cancel_hook("not a link")();
}

TEST_F(ServiceTest, WhileTheServerRunsTheHandleReachesIt) {
  auto cfg = config();
  auto probe = std::make_shared<orvane::test::FakeRdpProbe>(orvane::test::FakeRdpProbe::bits(3389, true, true));
  cfg.rdp_probe = probe;
  Instance service(cfg);
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));
  const ServiceHandle& handle = service.handle();
  auto events = handle.subscribe_events();

  EXPECT_EQ(handle.relay_state(), core::RelayStatus::off);
  EXPECT_EQ(handle.rdp_status(), (core::RdpStatus{3389, proto::RdpAvailability::Off})) << "allowRdp is off";

  // A refresh wakes the sessions only when the status changed.
  auto sessions = service.server_state()->rdp_status.subscribe();
  handle.refresh_rdp_status();
  EXPECT_FALSE(sessions.has_changed());
  {
    auto store = handle.shared->identity;
    auto lock = store->lock();
    auto settings = core::read_settings(*store);
    settings.allow_rdp = true;
    ASSERT_TRUE(core::save_settings(*store, settings));
  }
  handle.refresh_rdp_status();
  EXPECT_TRUE(sessions.has_changed());
  EXPECT_EQ(handle.rdp_status(), (core::RdpStatus{3389, proto::RdpAvailability::Ready}));
  sessions.mark_seen();
  handle.refresh_rdp_status();
  EXPECT_FALSE(sessions.has_changed());

  // A QR offer of this server: its port and certificate, and a cancel hook for exactly it.
  auto link = handle.new_pairing_offer(std::chrono::minutes(2), std::vector{lan}, "Desk");
  ASSERT_TRUE(link);
  auto parsed = proto::parse_pair_link(*link);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->port, base_);
  EXPECT_EQ(parsed->hosts, std::vector{lan});
  EXPECT_EQ(parsed->name, "Desk");
  const auto fingerprint = service.fingerprint();
  EXPECT_TRUE(std::equal(fingerprint.begin(), fingerprint.end(), parsed->fingerprint.begin()));
  auto stale = *link;
  auto newer = handle.new_pairing_offer(std::chrono::minutes(2), std::vector{lan}, "Desk");
  ASSERT_TRUE(newer);
  handle.offer_cancel_hook(stale)();
  auto current = proto::parse_pair_link(*newer);
  ASSERT_TRUE(current);
  EXPECT_TRUE(handle.shared->pairing_state->verify_offer_key(current->key)) << "the newer offer stays";
  handle.shared->pairing_state->end_pairing_attempt(true);
  handle.clear_pairing_offer();

  EXPECT_FALSE(handle.disconnect_phone("nobody", proto::ByeReason::Unpaired));
}

}  // namespace
}  // namespace orvane::test::service
