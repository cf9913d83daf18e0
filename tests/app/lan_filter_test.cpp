#include "app/lan_filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using core::Ipv4Address;

TEST(FilterUserLanAddress, PrivateAddressesOnRealAdaptersOnly) {
  const struct {
    std::string_view name;
    Ipv4Address address;
    bool kept;
  } cases[] = {
      {"Ethernet", {192, 168, 0, 10}, true},
      {"vEthernet (WSL)", {172, 20, 0, 1}, false},
      {"My VPN link", {10, 8, 0, 2}, false},
      {"Wi-Fi", {169, 254, 10, 20}, false},
      {"Wi-Fi", {100, 64, 1, 1}, false},
      {"Wi-Fi", {172, 15, 0, 1}, false},
      {"Wi-Fi", {172, 32, 0, 1}, false},
      {"Wi-Fi", {172, 16, 0, 1}, true},
      {"Wi-Fi", {172, 31, 255, 254}, true},
      {"Wi-Fi", {10, 0, 0, 1}, true},
      {"Wi-Fi", {127, 0, 0, 1}, false},
      {"Wi-Fi", {192, 169, 0, 1}, false},
      {"Wi-Fi", {8, 8, 8, 8}, false},
      {"VMware Network Adapter VMnet8", {192, 168, 56, 1}, false},
      {"VirtualBox Host-Only Network", {192, 168, 56, 1}, false},
      {"Hyper-V Switch", {10, 0, 0, 1}, false},
      {"DockerNAT", {10, 0, 75, 1}, false},
      {"TAP-Windows Adapter", {10, 0, 0, 1}, false},
      {"Tailscale", {10, 0, 0, 1}, false},
      {"ZeroTier One", {10, 0, 0, 1}, false},
      {"Hamachi", {10, 0, 0, 1}, false},
      {"Bluetooth Network Connection", {10, 0, 0, 1}, false},
      {"Loopback Pseudo-Interface 1", {10, 0, 0, 1}, false},
      {"WINTUN", {10, 0, 0, 1}, false},
      {"이더넷", {192, 168, 0, 3}, true},
      {"Tap adapter", {192, 168, 0, 3}, true},  // "tap-" needs the dash
  };
  for (const auto& c : cases) EXPECT_EQ(filter_user_lan_address(c.name, c.address), c.kept) << c.name;
}

TEST(FilterUserLanAddress, LowerCasesCharactersNotBytes) {
  constexpr Ipv4Address home{192, 168, 1, 2};
  // Kelvin sign K (U+212A) lower-cases to k.
  EXPECT_FALSE(filter_user_lan_address("DOC\u212AER", home));
  // Capital I with dot above lower-cases to i and a combining dot: "HAMACHİ" still names hamachi.
  EXPECT_FALSE(filter_user_lan_address("HAMACH\u0130", home));
  EXPECT_TRUE(filter_user_lan_address("W\u0130NTUN", home));
  // Non-Latin letters next to a word leave it a word.
  EXPECT_FALSE(filter_user_lan_address("ÉCRAN VPN Ä", home));
  // Malformed bytes are no letters and break nothing.
  EXPECT_FALSE(filter_user_lan_address("\xFF" "VPN\xC3", home));
  EXPECT_TRUE(filter_user_lan_address("\xC3\x28 Ethernet", home));
}

TEST(LowerCaseName, MapsLettersOfSeveralScripts) {
  EXPECT_EQ(lower_case_name("ABC xyz"), "abc xyz");
  EXPECT_EQ(lower_case_name("ÀÉÖØÞ×"), "àéöøþ×");
  EXPECT_EQ(lower_case_name("ĀĲŁŸŽ"), "āĳłÿž");
  EXPECT_EQ(lower_case_name("ΑΣΩΆ"), "ασωά");
  EXPECT_EQ(lower_case_name("ЁЯ"), "ёя");
  EXPECT_EQ(lower_case_name("이더넷 ２"), "이더넷 ２");
  EXPECT_EQ(lower_case_name("\xFF"), "\uFFFD");
}

TEST(CollectLanIpv4s, KeepsThePassingAddressesInOrder) {
  const std::vector<LanAddressPair> pairs{
      {"Wi-Fi", {192, 168, 0, 10}}, {"vEthernet", {172, 20, 0, 1}}, {"Ethernet", {10, 0, 0, 2}},
      {"Wi-Fi", {192, 168, 0, 10}}, {"Ethernet", {1, 1, 1, 1}},
  };
  EXPECT_THAT(collect_lan_ipv4s(pairs), testing::ElementsAre(Ipv4Address{192, 168, 0, 10}, Ipv4Address{10, 0, 0, 2},
                                                             Ipv4Address{192, 168, 0, 10}));
  EXPECT_TRUE(collect_lan_ipv4s({}).empty());
}

}  // namespace
}  // namespace orvane::app
