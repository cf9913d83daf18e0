#include "core/net/net.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/log/log.hpp"
#include "support/fake_platform.hpp"

namespace orvane::core {
namespace {

namespace ip = boost::asio::ip;
using test::FakeNetworkInfo;

TEST(IsLanAddress, AcceptsPrivateLoopbackAndLinkLocalOnly) {
  const struct {
    const char* address;
    bool lan;
  } cases[] = {
      {"10.0.0.0", true},         {"10.255.255.255", true},   {"9.255.255.255", false},
      {"11.0.0.0", false},        {"172.16.0.0", true},       {"172.31.255.255", true},
      {"172.15.255.255", false},  {"172.32.0.1", false},      {"192.168.0.1", true},
      {"192.167.255.255", false}, {"192.169.0.0", false},     {"127.0.0.1", true},
      {"127.255.255.254", true},  {"169.254.10.20", true},    {"169.253.0.1", false},
      {"100.64.0.1", false},      {"8.8.8.8", false},         {"0.0.0.0", false},
      {"255.255.255.255", false}, {"::1", true},              {"::", false},
      {"fc00::1", true},          {"fd00::1", true},          {"fe00::1", false},
      {"fe80::1", true},          {"febf::1", true},          {"fec0::1", false},
      {"2001:db8::1", false},     {"::ffff:192.168.1.5", true}, {"::ffff:8.8.8.8", false},
      {"::ffff:127.0.0.1", true}, {"::192.168.1.5", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_lan_address(ip::make_address(c.address)), c.lan) << c.address;
  }
}

TEST(ParseMac, AcceptsSixHexPairsWithOneSeparator) {
  const struct {
    const char* text;
    MacAddress mac;
  } cases[] = {
      {"0A:1B:2C:3D:4E:5F", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
      {"aa-bb-cc-dd-ee-fe", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFE}},
      {"aA:Bb:cC:00:11:22", {0xAA, 0xBB, 0xCC, 0x00, 0x11, 0x22}},
      {"00:00:00:00:00:01", {0, 0, 0, 0, 0, 1}},
      {"FE:FF:FF:FF:FF:FF", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_mac(c.text), std::optional<MacAddress>{c.mac}) << c.text;
  }
}

TEST(ParseMac, RefusesEverythingElse) {
  const char* cases[] = {
      "FF:FF:FF:FF:FF:FF",    // broadcast
      "01:00:5E:00:00:01",    // multicast group
      "0B:00:00:00:00:01",    // lowest bit of the first byte set
      "00:00:00:00:00:00",    // all zero
      "00-00-00-00-00-00",
      "0A:1B:2C:3D:4E",       // five groups
      "0A:1B:2C:3D:4E:5F:",   // trailing separator
      "0A:1B:2C:3D:4E:5F:60", // seven groups
      "0A:1B-2C:3D:4E:5F",    // ":" present, so "-" is no separator
      "0A-1B-2C-3D-4E:5F",
      "0A1B2C3D4E5F",         // no separator
      "0A.1B.2C.3D.4E.5F",
      "0A:1B:2C:3D:4E:5G",    // not hex
      "0A:1B:2C:3D:4E:5",     // short group
      "0A:1B:2C:3D:4E:5F0",
      "A:1B:2C:3D:4E:5F0",
      " 0A:1B:2C:3D:4E:5F",   // nothing is trimmed
      "0A:1B:2C:3D:4E:5F ",
      "0A::1B:2C:3D:4E:5F",
      "",
      ":",
      "+A:1B:2C:3D:4E:5F",
  };
  for (const char* text : cases) EXPECT_EQ(parse_mac(text), std::nullopt) << '"' << text << '"';
}

TEST(FormatMac, UpperCasePairsJoinedByColons) {
  const MacAddress mac{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  EXPECT_EQ(format_mac(mac), "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(format_mac_bytes(mac), (std::array<std::string, 6>{"0A", "1B", "2C", "3D", "4E", "5F"}));
  EXPECT_EQ(format_mac({0, 0, 0, 0, 0, 0}), "00:00:00:00:00:00");
  EXPECT_EQ(format_mac({0xff, 0xf0, 0x0f, 0x01, 0x10, 0x99}), "FF:F0:0F:01:10:99");
  // What the phone sends in any case and with "-" comes back in the PC's form.
  EXPECT_EQ(format_mac(*parse_mac("aa-bb-cc-dd-ee-fe")), "AA:BB:CC:DD:EE:FE");
}

AdapterInfo adapter(std::uint8_t is_virtual, MacAddress mac, Ipv4Address ipv4, std::uint8_t prefix) {
  return {is_virtual, mac, ipv4, prefix};
}

constexpr MacAddress mac_a{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr MacAddress mac_b{0x0A, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
constexpr MacAddress mac_c{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

TEST(LanMacs, PrivateRealAdaptersOnceInFirstSeenOrder) {
  const std::vector<AdapterInfo> adapters{
      adapter(0, mac_b, {8, 8, 8, 8}, 24),        // public: not kept
      adapter(0, mac_a, {192, 168, 1, 20}, 24),
      adapter(1, mac_c, {10, 0, 0, 5}, 8),        // virtual
      adapter(0, mac_c, {127, 0, 0, 1}, 8),       // loopback does not count
      adapter(0, mac_c, {169, 254, 3, 4}, 16),    // nor does link-local
      adapter(0, mac_b, {172, 16, 0, 1}, 12),
      adapter(0, mac_a, {10, 1, 2, 3}, 8),        // same MAC again
      adapter(0, mac_c, {172, 32, 0, 1}, 16),     // outside 172.16/12
  };
  EXPECT_EQ(lan_macs(adapters), (std::vector<std::string>{"00:11:22:33:44:55", "0A:BB:CC:DD:EE:FF"}));
  EXPECT_TRUE(lan_macs({}).empty());
}

TEST(MagicPacket, SixFfThenTheMacSixteenTimes) {
  const MacAddress mac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  const auto packet = magic_packet(mac);
  ASSERT_EQ(packet.size(), 102u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xFF) << i;
  for (std::size_t i = 6; i < packet.size(); ++i) EXPECT_EQ(packet[i], mac[(i - 6) % 6]) << i;
}

class WakeOnLan : public ::testing::Test {
 protected:
  const MacAddress target_{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  std::shared_ptr<FakeNetworkInfo> network_ = std::make_shared<FakeNetworkInfo>();

  std::vector<std::uint8_t> expected_packet() const {
    const auto packet = magic_packet(target_);
    return {packet.begin(), packet.end()};
  }
};

TEST_F(WakeOnLan, ThreePacketsToTheSubnetBroadcastFromEachSuitableAdapter) {
  network_->set_adapters({
      adapter(0, mac_a, {192, 168, 1, 20}, 24),
      adapter(0, mac_a, {192, 168, 7, 1}, 31),   // /31 and /32 have no broadcast
      adapter(0, mac_a, {192, 168, 7, 3}, 32),
      adapter(0, mac_a, {192, 168, 7, 5}, 0),
      adapter(1, mac_b, {10, 0, 0, 9}, 8),       // virtual
      adapter(0, mac_b, {8, 8, 4, 4}, 24),       // public
      adapter(0, mac_b, {127, 0, 0, 1}, 8),
      adapter(0, mac_b, {169, 254, 1, 1}, 16),
      adapter(0, mac_c, {10, 1, 2, 3}, 20),
  });

  EXPECT_EQ(send_wake_on_lan(*network_, target_), 2u);

  const std::vector<FakeNetworkInfo::Datagram> expected{
      {{192, 168, 1, 20}, {{192, 168, 1, 255}, 9}, expected_packet()},
      {{192, 168, 1, 20}, {{192, 168, 1, 255}, 9}, expected_packet()},
      {{192, 168, 1, 20}, {{192, 168, 1, 255}, 9}, expected_packet()},
      {{10, 1, 2, 3}, {{10, 1, 15, 255}, 9}, expected_packet()},
      {{10, 1, 2, 3}, {{10, 1, 15, 255}, 9}, expected_packet()},
      {{10, 1, 2, 3}, {{10, 1, 15, 255}, 9}, expected_packet()},
  };
  EXPECT_EQ(network_->datagrams(), expected);
  EXPECT_EQ(network_->list_calls(), 1);
}

TEST_F(WakeOnLan, BroadcastAddressForEveryUsablePrefix) {
  const struct {
    Ipv4Address address;
    std::uint8_t prefix;
    Ipv4Address broadcast;
  } cases[] = {
      {{10, 20, 30, 40}, 1, {127, 255, 255, 255}},
      {{10, 20, 30, 40}, 8, {10, 255, 255, 255}},
      {{172, 16, 5, 4}, 12, {172, 31, 255, 255}},
      {{192, 168, 1, 20}, 16, {192, 168, 255, 255}},
      {{192, 168, 1, 130}, 25, {192, 168, 1, 255}},
      {{192, 168, 1, 20}, 28, {192, 168, 1, 31}},
      {{192, 168, 1, 20}, 30, {192, 168, 1, 23}},
  };
  for (const auto& c : cases) {
    FakeNetworkInfo network{{adapter(0, mac_a, c.address, c.prefix)}};
    EXPECT_EQ(send_wake_on_lan(network, target_), 1u) << int{c.prefix};
    const auto sent = network.datagrams();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].destination, (Ipv4Endpoint{c.broadcast, 9})) << int{c.prefix};
  }
}

TEST_F(WakeOnLan, AnAdapterCountsOnlyWhenOneOfItsSendsSucceeded) {
  network_->set_adapters({
      adapter(0, mac_a, {192, 168, 1, 20}, 24),  // every send fails
      adapter(0, mac_b, {192, 168, 2, 20}, 24),  // the last of three succeeds
      adapter(0, mac_c, {192, 168, 3, 20}, 24),  // fine
  });
  int sends_from_b = 0;
  network_->set_send_result([&](const FakeNetworkInfo::Datagram& d) -> std::expected<void, std::error_code> {
    if (d.local == Ipv4Address{192, 168, 1, 20}) return std::unexpected(std::make_error_code(std::errc::network_unreachable));
    if (d.local == Ipv4Address{192, 168, 2, 20} && ++sends_from_b < 3) {
      return std::unexpected(std::make_error_code(std::errc::no_buffer_space));
    }
    return {};
  });

  EXPECT_EQ(send_wake_on_lan(*network_, target_), 2u);
  // A failed send is not retried beyond the three.
  EXPECT_EQ(network_->datagrams().size(), 9u);
}

TEST_F(WakeOnLan, NoSuitableAdapterSendsNothing) {
  EXPECT_EQ(send_wake_on_lan(*network_, target_), 0u);
  network_->set_send_result([](const auto&) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  });
  network_->set_adapters({adapter(0, mac_a, {192, 168, 1, 20}, 24)});
  EXPECT_EQ(send_wake_on_lan(*network_, target_), 0u);
}

TEST_F(WakeOnLan, TheJobReleasesItsShareOfTheNetworkInfo) {
  network_->set_adapters({adapter(0, mac_a, {192, 168, 1, 20}, 24)});
  EXPECT_EQ(run_wake_on_lan(network_, target_), 1u);
  EXPECT_EQ(network_.use_count(), 1);
  EXPECT_EQ(run_wake_on_lan(nullptr, target_), 0u);
}

TEST(SendUdpFrom, DeliversOneDatagramOnLoopback) {
  boost::asio::io_context context;
  ip::udp::socket receiver{context, ip::udp::endpoint{ip::make_address_v4("127.0.0.1"), 0}};
  const std::uint16_t port = receiver.local_endpoint().port();
  const auto packet = magic_packet({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});

  const auto sent = send_udp_from({127, 0, 0, 1}, {{127, 0, 0, 1}, port}, packet);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();

  std::array<std::uint8_t, 512> buffer{};
  ip::udp::endpoint from;
  const std::size_t n = receiver.receive_from(boost::asio::buffer(buffer), from);
  ASSERT_EQ(n, packet.size());
  EXPECT_TRUE(std::equal(packet.begin(), packet.end(), buffer.begin()));
  EXPECT_EQ(from.address(), ip::make_address("127.0.0.1"));
  EXPECT_NE(from.port(), 0);
}

TEST(SendUdpFrom, ReportsTheFailingStep) {
  // No UDP datagram can carry 70,000 bytes: the send step fails and says why.
  const std::vector<std::uint8_t> too_large(70'000, 0xAB);
  const auto sent = send_udp_from({127, 0, 0, 1}, {{127, 0, 0, 1}, 9}, too_large);
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error());
  EXPECT_FALSE(sent.error().message().empty());
}

TEST(SetNodelay, SwitchesNagleOffOnAConnectedSocket) {
  boost::asio::io_context context;
  ip::tcp::acceptor acceptor{context, ip::tcp::endpoint{ip::make_address_v4("127.0.0.1"), 0}};
  ip::tcp::socket client{context};
  client.connect(acceptor.local_endpoint());
  ip::tcp::socket server = acceptor.accept();

  // Also through the lowest layer that a TLS stream hands out.
  boost::asio::basic_socket<ip::tcp, boost::asio::any_io_executor>& lowest = client;

  log::Capture capture;
  set_nodelay(server);
  set_nodelay(lowest);
  for (auto* socket : {&server, &client}) {
    ip::tcp::no_delay option;
    socket->get_option(option);
    EXPECT_TRUE(option.value());
  }
  EXPECT_TRUE(capture.events().empty());
}

TEST(SetNodelay, LogsAFailureAndGoesOn) {
  boost::asio::io_context context;
  ip::tcp::socket closed{context};
  log::Capture capture;
  set_nodelay(closed);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::debug);
  EXPECT_EQ(events[0].target, "orvane_core::net");
  EXPECT_THAT(events[0].text, ::testing::StartsWith("TCP_NODELAY 설정 실패: "));
  EXPECT_GT(events[0].text.size(), std::string_view{"TCP_NODELAY 설정 실패: "}.size());
}

}  // namespace
}  // namespace orvane::core
