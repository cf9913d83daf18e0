#pragma once
// Which of the PC's addresses a phone should use: private IPv4 addresses on adapters whose display
// name names no virtual, tunnel or other unsuitable adapter.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform.hpp"

namespace orvane::app {

// One IPv4 address of a network interface with the interface's display name.
struct LanAddressPair {
  std::string name;  // UTF-8
  core::Ipv4Address address{};
  friend bool operator==(const LanAddressPair&, const LanAddressPair&) = default;
};

// The system's interface list with display names (GetAdaptersAddresses' FriendlyName on Windows).
class InterfaceAddressSource {
 public:
  virtual ~InterfaceAddressSource() = default;
  virtual std::expected<std::vector<LanAddressPair>, std::error_code> list_interface_addresses() = 0;
};

// 10/8, 172.16/12 and 192.168/16 only.
bool is_private_ipv4(const core::Ipv4Address& address);

// The name lower-cased by character (malformed bytes count as U+FFFD); for matching only.
std::string lower_case_name(std::string_view name);

// A private address on an adapter whose lower-cased name contains none of the excluded words.
bool filter_user_lan_address(std::string_view name, const core::Ipv4Address& address);

// The addresses of the pairs that pass the filter, in the pairs' order.
std::vector<core::Ipv4Address> collect_lan_ipv4s(std::span<const LanAddressPair> pairs);

}  // namespace orvane::app
