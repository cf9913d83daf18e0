#include "app/win32/interface_addresses.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/texts.hpp"

namespace orvane::app {
namespace {

TEST(WinInterfaceAddresses, ListsNamedIpv4Addresses) {
  WinInterfaceAddresses source;
  auto pairs = source.list_interface_addresses();
  ASSERT_TRUE(pairs.has_value()) << pairs.error().message();
  for (const auto& pair : *pairs) EXPECT_FALSE(pair.name.empty()) << format_ipv4(pair.address);
  // What the help texts get from it is a sorted subset of the listed addresses.
  const auto lan = list_lan_addresses(source);
  EXPECT_TRUE(std::is_sorted(lan.begin(), lan.end()));
  for (const auto& address : lan) {
    EXPECT_TRUE(std::any_of(pairs->begin(), pairs->end(), [&](const auto& p) { return p.address == address; }));
  }
}

}  // namespace
}  // namespace orvane::app
