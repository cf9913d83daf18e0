// Who gets a session: the LAN-peer check and the admission limits, at the unit level of the
// decision and end to end with TLS clients from several loopback source addresses.

#include "core/server/accept_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/access_log/access_log.hpp"
#include "core/identity/identity_store.hpp"
#include "core/log/log.hpp"
#include "core/server/tls_config.hpp"
#include "support/eventually.hpp"
#include "support/service_fixture.hpp"

namespace {

using namespace orvane::test::service;
using orvane::core::ConnectionRefusal;
using orvane::core::admit_connection;
using orvane::test::IdleTcpConnection;
using orvane::test::TestTlsClient;

asio::ip::address addr(const char* text) { return asio::ip::make_address(text); }

// A ServerState of its own (no listener) for the admission decision.
class AdmitConnection : public ServiceTest {
 protected:
  std::shared_ptr<orvane::core::ServerState> make_state(std::size_t total, std::size_t per_address) {
    auto cfg = config();
    cfg.preauth_total = total;
    cfg.preauth_per_address = per_address;
    auto identity = orvane::core::load_or_create(cfg.settings_dir);
    EXPECT_TRUE(identity);
    if (!identity) return nullptr;
    auto tls = orvane::core::build_tls_config((*identity)->certificate, (*identity)->private_key);
    EXPECT_TRUE(tls);
    orvane::core::ServerStateParts parts{
        .config = cfg,
        .pc_name = "PC",
        .identity = *identity,
        .pairing_state = std::make_shared<orvane::core::PairingState>(),
        .pairing_ui = std::make_shared<orvane::test::FakePairingUi>(),
        .tls = tls ? *tls : nullptr,
        .rdp_log = orvane::core::open_rdp_access_log(cfg.settings_dir),
        .remote_log = orvane::core::open_access_log(cfg.settings_dir, "remote-access.json", 50),
        .rdp_status = {},
        .clock = {},
        .blocking_pool = {},
    };
    shutdown_.emplace(orvane::core::async::make_watch(false));
    return orvane::core::make_server_state(shutdown_->second, std::move(parts));
  }

  std::optional<std::pair<orvane::core::async::WatchSender<bool>, orvane::core::async::WatchReceiver<bool>>> shutdown_;
};

TEST_F(AdmitConnection, RefusesPeersOutsideTheLanSilently) {
  auto state = make_state(16, 4);
  ASSERT_TRUE(state);
  orvane::core::log::Capture capture;
  for (const char* peer : {"8.8.8.8", "100.64.0.1", "172.32.0.1", "2001:db8::1", "::ffff:1.2.3.4", "0.0.0.0"}) {
    auto decided = admit_connection(state, addr(peer));
    ASSERT_FALSE(decided) << peer;
    EXPECT_EQ(decided.error(), ConnectionRefusal::not_lan) << peer;
  }
  EXPECT_TRUE(capture.events().empty()) << "a non-LAN peer is closed without any log line";
  EXPECT_EQ(state->admission.preauth_count(), 0u);
  for (const char* peer : {"10.1.2.3", "172.16.0.9", "192.168.1.20", "169.254.3.4", "127.0.0.1", "::1", "fe80::2",
                           "fd00::5", "::ffff:192.168.0.7"}) {
    EXPECT_TRUE(admit_connection(state, addr(peer))) << peer;
  }
}

TEST_F(AdmitConnection, LimitsPerAddressAndInTotalAndFreesPlacesOnRelease) {
  auto state = make_state(6, 2);
  ASSERT_TRUE(state);
  orvane::core::log::Capture capture;
  std::vector<orvane::core::PreauthSlot> held;
  for (int i = 0; i < 2; ++i) held.push_back(*admit_connection(state, addr("192.168.0.2")));
  auto third = admit_connection(state, addr("192.168.0.2"));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), ConnectionRefusal::too_many);
  EXPECT_TRUE(capture.contains(orvane::core::log::Level::debug, "orvane_core::server",
                               "인증 전 연결이 너무 많아 192.168.0.2 연결을 닫습니다"));
  // Other addresses still get in until the total is reached.
  for (const char* peer : {"192.168.0.3", "192.168.0.3", "fe80::1", "fe80::1"}) {
    auto slot = admit_connection(state, addr(peer));
    ASSERT_TRUE(slot) << peer;
    held.push_back(std::move(*slot));
  }
  auto over = admit_connection(state, addr("10.0.0.1"));
  ASSERT_FALSE(over);
  EXPECT_TRUE(capture.contains(orvane::core::log::Level::debug, "orvane_core::server",
                               "인증 전 연결이 너무 많아 10.0.0.1 연결을 닫습니다"));
  // Giving one place back (a session authenticated or ended) lets the next one in at once.
  held.erase(held.begin());
  EXPECT_TRUE(admit_connection(state, addr("192.168.0.2")));
}

// End to end: a listening service with small limits; idle TCP connections hold places.
class AcceptLoopTest : public ServiceTest {
 protected:
  orvane::core::ServiceConfig limited(std::size_t total, std::size_t per_address,
                                      std::chrono::nanoseconds preauth = std::chrono::minutes(1)) {
    auto c = config();
    c.preauth_total = total;
    c.preauth_per_address = per_address;
    c.preauth_timeout = preauth;
    return c;
  }

  bool start(Instance& service) {
    return service.start() &&
           service.status().wait_for([&](auto& s) { return is_listening_on(s, base_); });
  }

  IdleTcpConnection idle_from(const char* source) {
    auto c = IdleTcpConnection::connect(addr(source), loopback, base_);
    EXPECT_TRUE(c) << (c ? "" : c.error());
    return std::move(*c);
  }

  std::expected<TestTlsClient, std::string> tls_from(Instance& service, const char* source) {
    auto options = tls_to(service, base_);
    options.source = addr(source);
    return TestTlsClient::connect(options);
  }
};

TEST_F(AcceptLoopTest, RefusesConnectionsAboveTheAdmissionLimits) {
  Instance service(limited(3, 2));
  ASSERT_TRUE(start(service)) << service.error();
  auto a1 = idle_from("127.0.0.2");
  auto a2 = idle_from("127.0.0.2");
  // The accept loop takes connections in order, so both idle ones hold their places by now.
  auto refused = tls_from(service, "127.0.0.2");
  ASSERT_FALSE(refused) << "a third waiting connection from one address";
  EXPECT_TRUE(refused.error().starts_with("handshake: ")) << refused.error();

  auto admitted = tls_from(service, "127.0.0.3");
  ASSERT_TRUE(admitted) << admitted.error();
  // A session that never reaches its WebSocket keeps its place until it goes away.
  auto state = service.server_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->admission.preauth_count(), 3u);
  { auto gone = std::move(*admitted); }
  ASSERT_TRUE(orvane::test::eventually([&] { return state->admission.preauth_count() == 2; }))
      << state->admission.preauth_count();

  auto b1 = idle_from("127.0.0.3");
  auto over_total = tls_from(service, "127.0.0.4");
  ASSERT_FALSE(over_total) << "a fourth waiting connection in all";

  // One idle connection goes away: its session ends and the place is free again.
  { auto gone = std::move(a1); }
  std::expected<TestTlsClient, std::string> later = std::unexpected(std::string("not tried"));
  for (const auto end = std::chrono::steady_clock::now() + 30s; !later && std::chrono::steady_clock::now() < end;) {
    later = tls_from(service, "127.0.0.4");
    if (!later) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(later) << later.error();
}

TEST_F(AcceptLoopTest, ASilentConnectionIsClosedWhenItsPreauthTimeRunsOut) {
  Instance service(limited(16, 4, 200ms));
  ASSERT_TRUE(start(service)) << service.error();
  auto silent = idle_from("127.0.0.2");
  EXPECT_TRUE(silent.wait_closed_by_server(20s));
}

TEST_F(AcceptLoopTest, TheStopEndsWaitingSessionsWithinTheShutdownTime) {
  Instance service(limited(16, 4, std::chrono::hours(1)));
  ASSERT_TRUE(start(service)) << service.error();
  auto silent = idle_from("127.0.0.2");
  auto also = idle_from("127.0.0.5");
  ASSERT_TRUE(service.stop());
  // The sessions watch the server's shutdown signal; without it they would wait out the hour.
  EXPECT_TRUE(silent.wait_closed_by_server(20s));
  EXPECT_TRUE(also.wait_closed_by_server(20s));
}

}  // namespace
