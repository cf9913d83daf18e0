#include "app/adapter_records.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace app = orvane::app;
using app::AdapterRecord;
using orvane::core::AdapterInfo;

AdapterRecord wifi(std::string description, std::vector<app::UnicastRecord> unicast) {
  AdapterRecord a;
  a.oper_status = app::if_oper_status_up;
  a.if_type = app::if_type_wifi;
  a.physical_address = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  a.description = std::move(description);
  a.unicast = std::move(unicast);
  return a;
}

app::UnicastRecord v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t prefix) {
  return {true, {a, b, c, d}, prefix};
}

TEST(IsVirtualAdapter, DescriptionWords) {
  struct Case {
    const char* description;
    bool is_virtual;
  };
  const Case cases[] = {
      {"Intel(R) Wi-Fi 6 AX201 160MHz", false},
      {"Realtek PCIe GbE Family Controller", false},
      {"Hyper-V Virtual Ethernet Adapter", true},
      {"VMware Virtual Ethernet Adapter for VMnet8", true},
      {"VirtualBox Host-Only Ethernet Adapter", true},
      {"TAP-Windows Adapter V9", true},
      {"Teredo Tunneling Pseudo-Interface", true},
      {"Wintun Userspace Tunnel", true},
      {"WireGuard Tunnel", true},
      {"Cisco AnyConnect VPN Virtual Miniport", true},
      {"Software Loopback Interface 1", true},
      {"Bluetooth Device (Personal Area Network)", true},
      {"HYPER-V", true},
      // Only ASCII letters are folded; "pseudo" and "docker" are words of the display-name filter.
      {"Docker pseudo adapter", false},
      {"VİRTUAL", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(app::is_virtual_adapter(c.description), c.is_virtual);
  }
}

TEST(AdapterEntries, OneEntryPerIpv4AddressOfAQualifyingAdapter) {
  auto hyper_v = wifi("Hyper-V Virtual Ethernet Adapter", {v4(172, 20, 0, 1, 20)});
  hyper_v.if_type = app::if_type_ethernet;
  hyper_v.physical_address = {0x00, 0x15, 0x5D, 0x01, 0x02, 0x03};
  auto down = wifi("Intel Wi-Fi", {v4(192, 168, 1, 9, 24)});
  down.oper_status = 2;
  auto ppp = wifi("WAN Miniport (PPP)", {v4(10, 1, 1, 1, 32)});
  ppp.if_type = 23;
  auto loopback = wifi("Loopback", {v4(127, 0, 0, 1, 8)});
  loopback.if_type = 24;
  auto long_mac = wifi("FireWire", {v4(192, 168, 2, 2, 24)});
  long_mac.physical_address.assign(8, 0xAB);
  auto v6_only = wifi("Intel Wi-Fi", {{false, {}, 64}});
  auto two = wifi("Realtek", {v4(192, 168, 0, 10, 24), {false, {}, 64}, v4(10, 0, 0, 5, 8)});
  two.if_type = app::if_type_ethernet;
  two.physical_address = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

  const std::vector<AdapterRecord> adapters{wifi("Intel(R) Wi-Fi 6 AX201", {v4(192, 168, 1, 5, 24)}),
                                            hyper_v, down, ppp, loopback, long_mac, v6_only, two};
  const std::vector<AdapterInfo> expected{
      {0, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, {192, 168, 1, 5}, 24},
      {1, {0x00, 0x15, 0x5D, 0x01, 0x02, 0x03}, {172, 20, 0, 1}, 20},
      {0, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, {192, 168, 0, 10}, 24},
      {0, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, {10, 0, 0, 5}, 8},
  };
  EXPECT_EQ(app::adapter_entries(adapters), expected);
}

TEST(CallWithGrowingBuffer, SizesAskedForAndAtMostThreeCalls) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> answers;  // result per call; an overflow asks for 40,000 more bytes each time
    bool filled;
    std::size_t calls;
  };
  const Case cases[] = {
      {"first call", {0}, true, 1},
      {"second call", {111, 0}, true, 2},
      {"third call", {111, 111, 0}, true, 3},
      {"keeps growing", {111, 111, 111, 0}, false, 3},
      {"other error", {8}, false, 1},
      {"error after growing", {111, 87}, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> sizes_given;
    std::size_t call = 0;
    const auto result = app::call_with_growing_buffer([&](std::vector<std::uint64_t>& buffer, std::uint32_t& size) {
      EXPECT_EQ(size, buffer.size() * sizeof(std::uint64_t));
      sizes_given.push_back(size);
      const std::uint32_t answer = c.answers[call++];
      if (answer == 111) size += 40'000;
      if (answer == 0) buffer[0] = 0x1234;
      return answer;
    });
    EXPECT_EQ(result.has_value(), c.filled);
    if (result) {
      EXPECT_EQ((*result)[0], 0x1234u);
    }
    ASSERT_EQ(sizes_given.size(), c.calls);
    EXPECT_EQ(sizes_given[0], 16384u);
    for (std::size_t i = 1; i < sizes_given.size(); ++i) EXPECT_EQ(sizes_given[i], sizes_given[i - 1] + 40'000);
  }
}

}  // namespace
