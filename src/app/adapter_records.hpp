#pragma once
// Which network adapters carry Wake-on-LAN and report their MAC addresses: the adapter list as
// plain records, apart from the Windows call that fills them.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.hpp"

namespace orvane::app {

inline constexpr std::uint32_t if_oper_status_up = 1;
inline constexpr std::uint32_t if_type_ethernet = 6;
inline constexpr std::uint32_t if_type_wifi = 71;

struct UnicastRecord {
  bool is_ipv4 = false;
  core::Ipv4Address address{};
  std::uint8_t prefix_length = 0;
};

struct AdapterRecord {
  std::uint32_t oper_status = 0;
  std::uint32_t if_type = 0;
  std::vector<std::uint8_t> physical_address;
  std::string description;  // UTF-8, empty when there is none
  std::vector<UnicastRecord> unicast;
};

// The description names a virtual, tunnel, loopback or Bluetooth adapter (ASCII case ignored).
bool is_virtual_adapter(std::string_view description);

// One entry per IPv4 address of each up Ethernet or Wi-Fi adapter with a 6-byte MAC, in order.
std::vector<core::AdapterInfo> adapter_entries(std::span<const AdapterRecord> adapters);

// The system's answer of a list call that reports the size it needs.
inline constexpr std::uint32_t buffer_overflow_code = 111;  // ERROR_BUFFER_OVERFLOW
inline constexpr std::size_t adapter_buffer_start = 16384;
inline constexpr int adapter_list_calls = 3;

// Calls `list` (buffer, size in and out) with 16 KiB first and then with the size asked for, at most
// three times; the filled buffer (8-byte aligned words), or none on any other error or a third
// overflow.
using ListCall = std::function<std::uint32_t(std::vector<std::uint64_t>& buffer, std::uint32_t& size)>;
std::optional<std::vector<std::uint64_t>> call_with_growing_buffer(const ListCall& list);

}  // namespace orvane::app
