#include "app/win32/win_network_info.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/adapter_records.hpp"
#include "app/win32/adapter_addresses.hpp"
#include "core/net/net.hpp"

namespace orvane::app {

namespace {

AdapterRecord record_of(const IP_ADAPTER_ADDRESSES& adapter) {
  AdapterRecord record;
  record.oper_status = static_cast<std::uint32_t>(adapter.OperStatus);
  record.if_type = adapter.IfType;
  const auto length = std::min<ULONG>(adapter.PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
  record.physical_address.assign(adapter.PhysicalAddress, adapter.PhysicalAddress + length);
  record.description = to_utf8_replacing(adapter.Description);
  for (auto* unicast = adapter.FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
    UnicastRecord address;
    const SOCKADDR* socket_address = unicast->Address.lpSockaddr;
    address.is_ipv4 = socket_address != nullptr && socket_address->sa_family == AF_INET &&
                      unicast->Address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in));
    if (address.is_ipv4) {
      sockaddr_in ipv4{};
      std::memcpy(&ipv4, socket_address, sizeof(ipv4));
      std::memcpy(address.address.data(), &ipv4.sin_addr, 4);
      address.prefix_length = unicast->OnLinkPrefixLength;
    }
    record.unicast.push_back(address);
  }
  return record;
}

}  // namespace

std::vector<core::AdapterInfo> WinNetworkInfo::list_network_adapters() {
  const auto buffer = ipv4_adapter_addresses();
  if (!buffer) return {};
  std::vector<AdapterRecord> records;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer->data()); adapter != nullptr;
       adapter = adapter->Next) {
    records.push_back(record_of(*adapter));
  }
  return adapter_entries(records);
}

std::expected<void, std::error_code> WinNetworkInfo::send_datagram(const core::Ipv4Address& local,
                                                                   const core::Ipv4Endpoint& destination,
                                                                   std::span<const std::uint8_t> bytes) {
  return core::send_udp_from(local, destination, bytes);
}

}  // namespace orvane::app
