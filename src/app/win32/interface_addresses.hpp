#pragma once
// The system's list of network interfaces with their display names and IPv4 addresses, the
// source of the PC's LAN addresses for the pairing QR and the help texts.

#include "app/lan_filter.hpp"

namespace orvane::app {

class WinInterfaceAddresses final : public InterfaceAddressSource {
 public:
  // Every IPv4 unicast address of every adapter, with the adapter's FriendlyName.
  std::expected<std::vector<LanAddressPair>, std::error_code> list_interface_addresses() override;
};

}  // namespace orvane::app
