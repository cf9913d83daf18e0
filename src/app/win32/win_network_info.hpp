#pragma once
// The phone service's view of the PC's network adapters on Windows: the up Ethernet and Wi-Fi
// adapters with their MAC and IPv4 addresses, and the Wake-on-LAN sends. Holds no state.

#include "core/platform.hpp"

namespace orvane::app {

class WinNetworkInfo final : public core::NetworkInfo {
 public:
  std::vector<core::AdapterInfo> list_network_adapters() override;
  std::expected<void, std::error_code> send_datagram(const core::Ipv4Address& local, const core::Ipv4Endpoint& destination,
                                                     std::span<const std::uint8_t> bytes) override;
};

}  // namespace orvane::app
