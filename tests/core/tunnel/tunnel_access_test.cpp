// What each tunnel leaves behind: its access entry and the service events, with the bytes that
// were actually delivered; and what a phone that vanishes or stops reading does to the tunnel.

#include <gtest/gtest.h>

#include <chrono>

#include "tunnel_fixture.hpp"

namespace orvane::test::tunnel {
namespace {

enum class End { server_closes, rdp_close, status_change, session_end };

struct EndCase {
  const char* name;
  End end;
};

TEST_F(TunnelTest, EveryWayATunnelEndsLeavesAnEntryAndEventsWithTheDeliveredCounts) {
  const EndCase cases[] = {{"server closes", End::server_closes},
                           {"rdp_close", End::rdp_close},
                           {"status change", End::status_change},
                           {"session end", End::session_end}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto credentials = seed();
    auto server = LocalTcpServer::start(LocalTcpServer::Mode::record);
    auto config = session_config();
    // The session ends at the deadline of a silent phone: its writer finishes what it wrote.
    if (c.end == End::session_end) config.idle_timeout = 1s;
    auto service = start_ready(server->port(), config);
    {
      auto phone = welcomed(*service, credentials);
      open_tunnel(phone, 1);
      auto opened = next_event_of<core::RdpTunnelOpened>(*service);
      ASSERT_TRUE(opened);
      EXPECT_EQ(*opened, (core::RdpTunnelOpened{session::phone_a, "Test phone", false}));
      ASSERT_TRUE(phone.send_binary(frame_of("hello")));
      ASSERT_TRUE(server->wait_received(5));
      server->send("abc");
      EXPECT_EQ(receive_payload(phone, 3), "abc");
      switch (c.end) {
        case End::server_closes: server->close_connections(); break;
        case End::rdp_close: ASSERT_TRUE(phone.send(proto::RdpClose{})); break;
        case End::status_change: allow_rdp(*service, false); break;
        case End::session_end: break;
      }
      auto closed = next_event_of<core::RdpTunnelClosed>(*service);
      ASSERT_TRUE(closed);
      EXPECT_EQ(*closed, (core::RdpTunnelClosed{session::phone_a, "Test phone", 3, 5, false}));
    }
    // The cases share the settings folder: the newest entry is this case's.
    const auto entries = service->handle().list_rdp_accesses();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].device_name, "Test phone");
    EXPECT_FALSE(entries[0].remote);
    EXPECT_TRUE(entries[0].ended);
    EXPECT_FALSE(entries[0].cut);
    EXPECT_EQ(entries[0].to_phone, 3u);
    EXPECT_EQ(entries[0].to_pc, 5u);
    ASSERT_TRUE(service->stop());
  }
}

TEST_F(TunnelTest, AnEndedTunnelIsTakenOutByTheNextOpen) {
  const auto credentials = seed();
  auto server = LocalTcpServer::start(LocalTcpServer::Mode::record);
  auto service = start_ready(server->port());
  auto phone = welcomed(*service, credentials);
  for (std::uint64_t id = 1; id <= 3; ++id) {
    open_tunnel(phone, id);
    ASSERT_TRUE(server->wait_accepted(id));
    server->close_connections();
    EXPECT_EQ(describe(phone.receive()), "text " + closed_text);
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_event_of<core::RdpTunnelClosed>(*service));
  const auto entries = service->handle().list_rdp_accesses();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& e : entries) EXPECT_TRUE(e.ended && e.to_phone == 0u && e.to_pc == 0u);
}

// A phone that stops reading: the flood fills the frame queue and the buffers, then stalls.
TEST_F(TunnelTest, ToPhoneCountsTheCompleteFramesAStalledPhoneGotBeforeItsSessionEnded) {
  const auto credentials = seed();
  auto server = LocalTcpServer::start(LocalTcpServer::Mode::flood);
  auto config = session_config();
  config.idle_timeout = 1s;
  auto service = start_ready(server->port(), config);
  auto phone = welcomed_with_small_buffers(*service, credentials, 16 * 1024);
  ASSERT_TRUE(phone.send(proto::RdpOpen{1}));
  // The phone reads nothing more; the silent phone's session ends at its deadline, and the
  // local connection is dropped after the drain.
  ASSERT_TRUE(server->wait_peer_closed(1, 20s));
  auto closed = next_event_of<core::RdpTunnelClosed>(*service, 20s);
  ASSERT_TRUE(closed);
  std::uint64_t payload = 0;
  bool saw_open = false;
  for (const auto& item : phone.receive_until_end()) {
    if (item.is_text() && item.data == open_text(1)) saw_open = true;
    if (item.is_binary()) {
      ASSERT_EQ(item.data.compare(0, 4, "OVR1"), 0);
      payload += item.data.size() - 4;
    }
  }
  EXPECT_TRUE(saw_open);
  EXPECT_GT(payload, 0u);
  EXPECT_EQ(closed->to_phone, payload);
  EXPECT_LT(closed->to_phone, server->flooded());
}

TEST_F(TunnelTest, AnAbortedPhoneClosesTheLocalConnection) {
  const auto credentials = seed();
  auto server = LocalTcpServer::start(LocalTcpServer::Mode::flood);
  auto service = start_ready(server->port());
  auto phone = welcomed(*service, credentials);
  open_tunnel(phone, 1);
  phone.reset();
  EXPECT_TRUE(server->wait_peer_closed(1, 10s));
}

TEST_F(TunnelTest, APhoneThatStopsReadingStallsTheFloodAndLaterGetsEveryByteInOrder) {
  const auto credentials = seed();
  auto server = LocalTcpServer::start(LocalTcpServer::Mode::flood);
  auto service = start_ready(server->port());
  auto phone = welcomed_with_small_buffers(*service, credentials, 16 * 1024);
  open_tunnel(phone, 1);
  ASSERT_TRUE(server->wait_flood_stalled(500ms, 30s));
  // Bounded: the frame queue, one message in the writer and the socket buffers on the way.
  EXPECT_LT(server->flooded(), 64u * 1024 * 1024);
  const std::uint64_t stalled_at = server->flooded();

  std::vector<std::size_t> sizes;
  const std::string got = receive_payload(phone, stalled_at, &sizes);
  ASSERT_GE(got.size(), stalled_at);
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (static_cast<std::uint8_t>(got[i]) != flood_byte(i)) {
      ADD_FAILURE() << "byte " << i << " differs";
      break;
    }
  }
  std::size_t largest = 0;
  for (auto s : sizes) largest = std::max(largest, s);
  // Full reads once the port's buffers had filled: one read, one frame, never more.
  EXPECT_EQ(largest, proto::max_tunnel_payload + 4);
}

}  // namespace
}  // namespace orvane::test::tunnel
