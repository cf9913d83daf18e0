// The running service on loopback: start, stop and restart in a temporary folder, the status
// values in order, the port list, the back-off, event forwarding and the pinned TLS handshake.

#include "core/service/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>

#include "core/log/log.hpp"
#include "core/server/server_loop.hpp"
#include "core/server/server_state.hpp"
#include "proto/codes.hpp"
#include "proto/message.hpp"
#include "support/fake_pairing_ui.hpp"
#include "support/free_ports.hpp"
#include "support/service_fixture.hpp"
#include "support/test_tls_client.hpp"

namespace {

using namespace orvane::test::service;

bool is_failed(const ServiceStatus& s, std::uint32_t failures) {
  auto* f = std::get_if<status::Failed>(&s);
  return f != nullptr && f->failures == failures;
}

TEST_F(ServiceTest, StartsListensWithPinnedTlsAndStops) {
  Instance service(config());
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));

  // Exactly one listening event reaches the application per start.
  auto first = service.next_event();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, orvane::core::ServiceEvent(orvane::core::ServerListening{base_}));

  auto client = orvane::test::TestTlsClient::connect(tls_to(service, base_));
  ASSERT_TRUE(client) << client.error();
  // A client pinned to another certificate refuses the PC.
  auto wrong = tls_to(service, base_);
  wrong.fingerprint[0] ^= 0xFF;
  auto refused = orvane::test::TestTlsClient::connect(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "fingerprint mismatch");

  ASSERT_TRUE(service.stop());
  // The stop returns once the server loop has ended, and it said Stopped before it ended.
  EXPECT_TRUE(is<status::Stopped>(service.status_now()));
  EXPECT_EQ(service.shared()->running, std::nullopt) << "the running-server record is emptied";
  // Nothing came between: once the recorder has caught up it holds these three.
  ASSERT_TRUE(service.status().wait_for([](auto& s) { return is<status::Stopped>(s); }));
  EXPECT_EQ(service.status().seen(),
            (std::vector<ServiceStatus>{status::Starting{}, status::Listening{base_}, status::Stopped{}}));

  // The listener is gone: the port can be bound again at once (as the service binds it). On
  // Windows TIME_WAIT leftovers of the closed connections block an exclusive bind for a while.
#ifndef _WIN32
  boost::system::error_code ec;
  asio::ip::tcp::acceptor again(other_io_);
  again.open(asio::ip::tcp::v4());
  again.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  again.bind(asio::ip::tcp::endpoint(loopback, base_), ec);
  EXPECT_FALSE(ec) << ec.message();
#endif
}

TEST_F(ServiceTest, RestartsInTheSameFolderWithTheSameIdentity) {
  std::string first_id;
  orvane::test::Fingerprint first_fp{};
  {
    Instance service(config());
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));
    first_id = service.pc_id();
    first_fp = service.fingerprint();
    ASSERT_TRUE(service.stop());
  }
  Instance again(config());
  ASSERT_TRUE(again.start()) << again.error();
  ASSERT_TRUE(again.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }))
      << "the first port is free again after the stop";
  EXPECT_EQ(again.pc_id(), first_id);
  auto client = orvane::test::TestTlsClient::connect(tls_to(again, base_));
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(again.fingerprint(), first_fp);
}

TEST_F(ServiceTest, ASecondInstanceTakesTheNextFreePort) {
  Instance first(config("first"));
  ASSERT_TRUE(first.start()) << first.error();
  ASSERT_TRUE(first.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));
  auto c = config("second");
  c.discovery_port = static_cast<std::uint16_t>(base_ + 3);
  Instance second(c);
  ASSERT_TRUE(second.start()) << second.error();
  const std::uint16_t next = static_cast<std::uint16_t>(base_ + 1);
  ASSERT_TRUE(second.status().wait_for([&](auto& s) { return is_listening_on(s, next); }));
  // Each instance answers on its own port with its own certificate.
  EXPECT_TRUE(orvane::test::TestTlsClient::connect(tls_to(second, next)));
  EXPECT_TRUE(orvane::test::TestTlsClient::connect(tls_to(first, base_)));
  EXPECT_NE(first.fingerprint(), second.fingerprint());
}

TEST_F(ServiceTest, AllPortsTakenFailsWithBackOffThenListensOnAFreedPort) {
  orvane::core::log::Capture capture;
  auto a = occupy(base_);
  auto b = occupy(static_cast<std::uint16_t>(base_ + 1));
  auto c = occupy(static_cast<std::uint16_t>(base_ + 2));
  // What the system says about a taken port, as the log line must carry it.
  boost::system::error_code taken;
  {
    asio::ip::tcp::acceptor probe(other_io_);
    probe.open(asio::ip::tcp::v4());
#ifndef _WIN32
    probe.set_option(asio::ip::tcp::acceptor::reuse_address(true));  // as the service binds it
#endif
    probe.bind(asio::ip::tcp::endpoint(loopback, static_cast<std::uint16_t>(base_ + 2)), taken);
  }
  ASSERT_TRUE(taken);

  Instance service(config());
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([](auto& s) {
    auto* f = std::get_if<status::Failed>(&s);
    return f != nullptr && f->failures >= 3;
  }));
  // The third port is freed: the next attempt listens there.
  c.close();
  const std::uint16_t third = static_cast<std::uint16_t>(base_ + 2);
  ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, third); }));
  ASSERT_TRUE(service.stop());

  // Starting, then failures counting up one by one (a value may be missed), then listening.
  const auto seen = service.status().seen();
  EXPECT_TRUE(is<status::Starting>(seen.front()));
  std::uint32_t last = 0;
  std::size_t i = 1;
  for (; i < seen.size() && is<status::Failed>(seen[i]); ++i) {
    const auto n = std::get<status::Failed>(seen[i]).failures;
    EXPECT_GT(n, last);
    last = n;
  }
  EXPECT_GE(last, 3u);
  ASSERT_LT(i, seen.size());
  EXPECT_TRUE(is_listening_on(seen[i], third));

  const std::string expected = "서버를 열지 못했습니다: " + taken.message();
  std::size_t warnings = 0;
  for (const auto& e : capture.events()) {
    if (e.level == orvane::core::log::Level::warn && e.target == "orvane_core::service" && e.text == expected) {
      ++warnings;
    }
  }
  EXPECT_GE(warnings, 3u) << "one WARN per failed attempt, with the last port's error";
}

TEST_F(ServiceTest, StopDuringTheBackOffReturnsPromptlyWithStopped) {
  auto a = occupy(base_);
  auto b = occupy(static_cast<std::uint16_t>(base_ + 1));
  auto c = occupy(static_cast<std::uint16_t>(base_ + 2));
  auto cfg = config();
  cfg.retry_backoff = {std::chrono::hours(1)};
  Instance service(cfg);
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([](auto& s) { return is_failed(s, 1); }));
  ASSERT_TRUE(service.stop()) << "the stop did not cut the hour-long pause short";
  ASSERT_TRUE(service.status().wait_for([](auto& s) { return is<status::Stopped>(s); }));
  const auto seen = service.status().seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(is_failed(seen[1], 1));
}

TEST_F(ServiceTest, AnEmptyPortListFailsWithNoPortAvailable) {
  orvane::core::log::Capture capture;
  auto cfg = config();
  cfg.tcp_ports.clear();
  Instance service(cfg);
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([](auto& s) { return is<status::Failed>(s); }));
  EXPECT_TRUE(capture.contains(orvane::core::log::Level::warn, "orvane_core::service",
                               "서버를 열지 못했습니다: no port available"));
  // The status says why as well.
  EXPECT_EQ(std::get<status::Failed>(service.status().seen().back()).reason, "no port available");
}

TEST_F(ServiceTest, AnUnusableSettingsFolderFailsTheStartAndStartsNothing) {
  // The settings folder would have to be created inside a regular file.
  {
    std::ofstream blocker(root_ / "file");
  }
  auto cfg = orvane::core::default_service_config(root_ / "file" / "config");
  cfg.bind_address = loopback;
  cfg.tcp_ports = {base_};
  cfg.discovery_port = static_cast<std::uint16_t>(base_ + 4);
  asio::io_context io;
  auto started = orvane::core::service_start_body(io.get_executor(), cfg, std::make_shared<orvane::test::FakePairingUi>());
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().message.empty());
  EXPECT_EQ(io.poll(), 0u) << "no task was started";
  EXPECT_FALSE(fs::exists(root_ / "file" / "config"));
}

TEST_F(ServiceTest, AStopRightAfterTheStartShutsTheNewServerDown) {
  Instance service(config());
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.stop());
  EXPECT_TRUE(is<status::Stopped>(service.status_now()));
  EXPECT_EQ(service.shared()->running, std::nullopt);
  // Nothing listens any more.
  auto client = orvane::test::TestTlsClient::connect(tls_to(service, base_));
  EXPECT_FALSE(client);
}

TEST_F(ServiceTest, DroppingTheHandleEndsBothServiceTasks) {
  Instance service(config());
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));
  service.drop_handle();
  EXPECT_TRUE(service.status().wait_for([](auto& s) { return is<status::Stopped>(s); }));
}

TEST_F(ServiceTest, ForwardsServerEventsButNeverAListeningEventFromAServer) {
  Instance service(config());
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));
  ASSERT_EQ(service.next_event(), orvane::core::ServiceEvent(orvane::core::ServerListening{base_}));
  auto state = service.server_state();
  ASSERT_TRUE(state);
  orvane::core::publish_event(*state, orvane::core::ServerListening{1});
  orvane::core::publish_event(*state, orvane::core::PhoneGone{"phone-1"});
  orvane::core::publish_event(*state, orvane::core::RelayIdentityConflict{});
  EXPECT_EQ(service.next_event(), orvane::core::ServiceEvent(orvane::core::PhoneGone{"phone-1"}));
  EXPECT_EQ(service.next_event(), orvane::core::ServiceEvent(orvane::core::RelayIdentityConflict{}));
}

TEST_F(ServiceTest, DiscoveryAnnouncesThisPcAndTheListeningPort) {
  Instance service(config());
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));

  orvane::proto::Announce expected;
  expected.proto = 1;
  expected.nonce = "service-nonce";
  expected.pc_id = service.pc_id();
  expected.name = orvane::core::pc_display_name();
  expected.os = orvane::proto::OsKind::Windows;
  expected.port = base_;

  asio::io_context io;
  asio::ip::udp::socket phone(io, asio::ip::udp::endpoint(loopback, 0));
  const asio::ip::udp::endpoint discovery(loopback, static_cast<std::uint16_t>(base_ + 4));
  const std::string discover = R"({"type":"discover","proto":1,"nonce":"service-nonce"})";
  std::optional<std::string> answer;
  // The discovery socket may still be binding: ask again until it answers.
  for (const auto end = std::chrono::steady_clock::now() + 30s; !answer && std::chrono::steady_clock::now() < end;) {
    phone.send_to(asio::buffer(discover), discovery);
    std::array<char, 1500> buffer{};
    phone.async_receive(asio::buffer(buffer), [&](boost::system::error_code ec, std::size_t n) {
      if (!ec) answer = std::string(buffer.data(), n);
    });
    io.restart();
    io.run_for(100ms);
    if (!answer) {
      phone.cancel();
      io.restart();
      io.run();
    }
  }
  EXPECT_EQ(answer, orvane::proto::encode_message(expected));
}

TEST(ServerLoopBind, TakesTheFirstPortThatBindsOrReportsTheLastError) {
  asio::io_context io;
  const std::uint16_t base = orvane::test::free_port_run(3);
  ASSERT_NE(base, 0);
  asio::ip::tcp::acceptor held(io, asio::ip::tcp::endpoint(loopback, base), false);
  held.listen();
  const std::vector<std::uint16_t> ports = {base, static_cast<std::uint16_t>(base + 1)};
  auto bound = orvane::core::bind_first_free(io.get_executor(), loopback, ports);
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ(bound->local_endpoint().port(), base + 1);

  auto none = orvane::core::bind_first_free(io.get_executor(), loopback, {base});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, asio::error::make_error_code(asio::error::address_in_use).message());
  auto empty = orvane::core::bind_first_free(io.get_executor(), loopback, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "no port available");
}

}  // namespace
