#include "app/win32/interface_addresses.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "app/win32/adapter_addresses.hpp"

namespace orvane::app {

std::expected<std::vector<LanAddressPair>, std::error_code> WinInterfaceAddresses::list_interface_addresses() {
  const auto buffer = ipv4_adapter_addresses();
  if (!buffer) return std::unexpected(buffer.error());

  std::vector<LanAddressPair> pairs;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer->data()); adapter != nullptr;
       adapter = adapter->Next) {
    const std::string name = to_utf8_replacing(adapter->FriendlyName);
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      const SOCKADDR* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      sockaddr_in ipv4{};
      std::memcpy(&ipv4, address, sizeof(ipv4));
      LanAddressPair pair;
      pair.name = name;
      std::memcpy(pair.address.data(), &ipv4.sin_addr, 4);
      pairs.push_back(std::move(pair));
    }
  }
  return pairs;
}

}  // namespace orvane::app
