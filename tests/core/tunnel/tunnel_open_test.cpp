// Opening, refusing and closing tunnels through the real service, with a local stand-in for the
// Remote Desktop port.

#include <gtest/gtest.h>

#include <chrono>

#include "tunnel_fixture.hpp"

namespace orvane::test::tunnel {
namespace {

using proto::TunnelRefusal;

struct RefusalCase {
  const char* name;
  bool allow_rdp;
  bool with_probe;
  bool enabled;
  TunnelRefusal reason;
};

TEST_F(TunnelTest, RefusalsAnswerAtOnceWithTheirReason) {
  const RefusalCase cases[] = {
      {"off", false, true, true, TunnelRefusal::Off},
      {"unsupported", true, false, true, TunnelRefusal::Unsupported},
      {"disabled", true, true, false, TunnelRefusal::Disabled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto credentials = seed();
    auto config = session_config();
    if (c.with_probe) config.rdp_probe = std::make_shared<FakeRdpProbe>(FakeRdpProbe::bits(3389, true, c.enabled));
    auto service = start(config);
    allow_rdp(*service, c.allow_rdp);
    auto phone = welcomed(*service, credentials);
    ASSERT_TRUE(phone.send(proto::RdpOpen{7}));
    EXPECT_EQ(describe(phone.receive()), "text " + refused_text(7, c.reason));
    ASSERT_TRUE(service->stop());
  }
}

TEST_F(TunnelTest, BusyWhileProbingEvenWhenOffAndTheSeventhWithinAMinuteIsTooMany) {
  const auto credentials = seed();
  auto hanging = LocalTcpServer::start(LocalTcpServer::Mode::never_accept);
  auto config = session_config();
  config.rdp_probe_timeout = 60s;
  auto service = start_ready(hanging->port(), config);
  auto phone = welcomed(*service, credentials);
  ASSERT_TRUE(phone.send(proto::RdpOpen{1}));
  processed(phone);  // probing from now on
  allow_rdp(*service, false);
  // The status change stops the probe: rdp "off", then the refusal with the new reason.
  EXPECT_EQ(describe(phone.receive()), R"(text {"type":"rdp","state":"off"})");
  EXPECT_EQ(describe(phone.receive()), "text " + refused_text(1, TunnelRefusal::Off));
  allow_rdp(*service, true);
  EXPECT_EQ(describe(phone.receive()), R"(text {"type":"rdp","state":"ready"})");
  ASSERT_TRUE(phone.send(proto::RdpOpen{2}));
  processed(phone);  // probing again
  allow_rdp(*service, false);
  EXPECT_EQ(describe(phone.receive()), R"(text {"type":"rdp","state":"off"})");
  EXPECT_EQ(describe(phone.receive()), "text " + refused_text(2, TunnelRefusal::Off));
  allow_rdp(*service, true);
  EXPECT_EQ(describe(phone.receive()), R"(text {"type":"rdp","state":"ready"})");
  ASSERT_TRUE(phone.send(proto::RdpOpen{3}));
  // Busy comes before the status check.
  ASSERT_TRUE(phone.send(proto::RdpOpen{4}));
  EXPECT_EQ(describe(phone.receive()), "text " + refused_text(4, TunnelRefusal::Busy));
  processed(phone);
  allow_rdp(*service, false);
  EXPECT_EQ(describe(phone.receive()), R"(text {"type":"rdp","state":"off"})");
  EXPECT_EQ(describe(phone.receive()), "text " + refused_text(3, TunnelRefusal::Off));
  ASSERT_TRUE(phone.send(proto::RdpOpen{5}));
  EXPECT_EQ(describe(phone.receive()), "text " + refused_text(5, TunnelRefusal::Off));
  ASSERT_TRUE(phone.send(proto::RdpOpen{6}));
  EXPECT_EQ(describe(phone.receive()), "text " + refused_text(6, TunnelRefusal::Off));
  // Six counted, refused ones among them: the seventh is too many, and is not counted itself.
  ASSERT_TRUE(phone.send(proto::RdpOpen{7}));
  EXPECT_EQ(describe(phone.receive()), "text " + refused_text(7, TunnelRefusal::TooMany));
  ASSERT_TRUE(phone.send(proto::RdpOpen{8}));
  EXPECT_EQ(describe(phone.receive()), "text " + refused_text(8, TunnelRefusal::TooMany));
}

TEST_F(TunnelTest, AProbeThatIsRefusedOrNeverAcceptedFails) {
  auto hanging = LocalTcpServer::start(LocalTcpServer::Mode::never_accept);
  for (const std::uint16_t port : {unused_local_port(), hanging->port()}) {
    const auto credentials = seed();
    auto config = session_config();
    config.rdp_probe_timeout = 300ms;
    auto service = start_ready(port, config);
    auto phone = welcomed(*service, credentials);
    ASSERT_TRUE(phone.send(proto::RdpOpen{11}));
    EXPECT_EQ(describe(phone.receive()), "text " + refused_text(11, TunnelRefusal::Failed));
    ASSERT_TRUE(service->stop());
  }
}

TEST_F(TunnelTest, RdpCloseWhileProbingFailsAndTheProbeIsNeverHeardOfAgain) {
  const auto credentials = seed();
  auto hanging = LocalTcpServer::start(LocalTcpServer::Mode::never_accept);
  auto config = session_config();
  config.rdp_probe_timeout = 500ms;
  auto service = start_ready(hanging->port(), config);
  auto phone = welcomed(*service, credentials);
  ASSERT_TRUE(phone.send(proto::RdpOpen{1}));
  ASSERT_TRUE(phone.send(proto::RdpClose{}));
  EXPECT_EQ(describe(phone.receive()), "text " + refused_text(1, TunnelRefusal::Failed));
  // A second probe started later fails later; the first one's result would have come before it.
  ASSERT_TRUE(phone.send(proto::RdpOpen{2}));
  EXPECT_EQ(describe(phone.receive()), "text " + refused_text(2, TunnelRefusal::Failed));
  ASSERT_TRUE(phone.ping());
  EXPECT_EQ(phone.receive(100ms).kind, Incoming::Kind::TimedOut);
}

TEST_F(TunnelTest, BytesGoBothWaysUnchangedAndClosedFollowsTheLastFrame) {
  const auto credentials = seed();
  auto server = LocalTcpServer::start(LocalTcpServer::Mode::record);
  auto service = start_ready(server->port());
  auto phone = welcomed(*service, credentials);
  open_tunnel(phone, 42);
  ASSERT_TRUE(server->wait_accepted(1));

  std::string binary_payload;
  for (int i = 0; i < 256; ++i) binary_payload.push_back(static_cast<char>(i));
  ASSERT_TRUE(phone.send_binary(frame_of(binary_payload)));
  ASSERT_TRUE(phone.send_binary(frame_of("\r\nrest")));
  ASSERT_TRUE(server->wait_received(binary_payload.size() + 6));
  EXPECT_EQ(server->received(), binary_payload + "\r\nrest");

  server->send(binary_payload);
  EXPECT_EQ(receive_payload(phone, binary_payload.size()), binary_payload);
  server->send("last");
  server->close_connections();
  EXPECT_EQ(describe(phone.receive()), "binary 8 bytes");
  EXPECT_EQ(describe(phone.receive()), "text " + closed_text);
  // The session goes on, and the next tunnel may open.
  open_tunnel(phone, 43);
}

TEST_F(TunnelTest, RdpCloseMidTransferDeliversWhatWasSentAndSendsNothing) {
  const auto credentials = seed();
  auto server = LocalTcpServer::start(LocalTcpServer::Mode::record);
  auto service = start_ready(server->port());
  auto phone = welcomed(*service, credentials);
  open_tunnel(phone, 5);
  std::string sent;
  for (int i = 0; i < 40; ++i) {
    const std::string payload(proto::max_tunnel_payload, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(phone.send_binary(frame_of(payload)));
    sent += payload;
  }
  ASSERT_TRUE(phone.send(proto::RdpClose{}));
  ASSERT_TRUE(server->wait_peer_closed(1));
  EXPECT_EQ(server->received(), sent);
  ASSERT_TRUE(phone.ping());
  ASSERT_TRUE(phone.send(proto::Ping{9}));
  EXPECT_EQ(describe(phone.receive()), "text " + text_of(proto::Pong{9}));
}

TEST_F(TunnelTest, AStatusChangeClosesAnOpenTunnel) {
  const auto credentials = seed();
  auto server = LocalTcpServer::start(LocalTcpServer::Mode::record);
  auto service = start_ready(server->port());
  auto phone = welcomed(*service, credentials);
  open_tunnel(phone, 3);
  probe_->set_value(FakeRdpProbe::bits(server->port(), true, false));
  core::refresh_rdp_status(*service->server_state());
  auto first = describe(phone.receive());
  auto second = describe(phone.receive());
  // The notice comes from the session and "closed" from the tunnel task: either order is sound.
  std::vector<std::string> got{first, second};
  std::sort(got.begin(), got.end());
  std::vector<std::string> want{"text " + closed_text, R"(text {"type":"rdp","state":"disabled"})"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(server->wait_peer_closed(1));
}

TEST_F(TunnelTest, InputIsIgnoredAndTheViewUnavailableWhileATunnelIsOpen) {
  const auto credentials = seed();
  auto server = LocalTcpServer::start(LocalTcpServer::Mode::record);
  auto config = session_config();
  auto sink = std::make_shared<FakeInputSink>();
  config.input_sink = sink;
  config.screen_source = std::make_shared<FakeScreenSource>();
  auto service = start_ready(server->port(), config);
  auto phone = welcomed(*service, credentials);
  open_tunnel(phone, 1);
  ASSERT_TRUE(phone.send(proto::MouseMove{5, 5}));
  ASSERT_TRUE(phone.send(proto::ViewStart{2, 640, 480, 0, std::nullopt}));
  EXPECT_EQ(describe(phone.receive()),
            "text " + text_of(proto::ViewState{2, proto::ViewStreamState::Unavailable}));
  EXPECT_TRUE(sink->calls().empty());
}

}  // namespace
}  // namespace orvane::test::tunnel
