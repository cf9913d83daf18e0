#include "app/win32/win_network_info.hpp"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>

#include "app/win32/interface_addresses.hpp"

namespace {

namespace app = orvane::app;

TEST(WinNetworkInfo, EntriesAreAddressesOfTheInterfaceList) {
  app::WinNetworkInfo network;
  const auto entries = network.list_network_adapters();
  app::WinInterfaceAddresses interfaces;
  const auto pairs = interfaces.list_interface_addresses();
  ASSERT_TRUE(pairs.has_value());
  for (const auto& entry : entries) {
    EXPECT_LE(entry.is_virtual, 1);
    EXPECT_LE(entry.prefix_length, 32);
    EXPECT_TRUE(std::any_of(pairs->begin(), pairs->end(), [&](const app::LanAddressPair& p) { return p.address == entry.ipv4; }));
  }
  // Loopback is never an adapter of its own here.
  const orvane::core::Ipv4Address loopback{127, 0, 0, 1};
  EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return e.ipv4 == loopback; }));
}

TEST(WinNetworkInfo, DatagramFromLoopbackArrives) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(receiver, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  int length = sizeof(address);
  ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const DWORD timeout_ms = 20000;  // only a bound against a lost datagram
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));

  app::WinNetworkInfo network;
  const std::array<std::uint8_t, 5> bytes{'w', 'a', 'k', 'e', 0};
  const auto sent = network.send_datagram({127, 0, 0, 1}, {{127, 0, 0, 1}, ntohs(address.sin_port)}, bytes);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();

  char buffer[16] = {};
  sockaddr_in from{};
  int from_length = sizeof(from);
  const int received = recvfrom(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
  ASSERT_EQ(received, 5);
  EXPECT_EQ(std::string(buffer, 4), "wake");
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
  closesocket(receiver);
  WSACleanup();
}

}  // namespace
