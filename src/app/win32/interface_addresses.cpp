#include "app/win32/interface_addresses.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace orvane::app {

namespace {

std::string to_utf8_replacing(const wchar_t* wide) {
  if (wide == nullptr || *wide == L'\0') return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

}  // namespace

std::expected<std::vector<LanAddressPair>, std::error_code> WinInterfaceAddresses::list_interface_addresses() {
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // 8-byte words keep the adapter records aligned.
  std::vector<std::uint64_t> buffer(16384 / sizeof(std::uint64_t));
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list can grow between calls; three tries, each with the size Windows asked for.
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ULONG size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
    result = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (result == ERROR_BUFFER_OVERFLOW) buffer.assign(size / sizeof(std::uint64_t) + 1, 0);
  }
  if (result != ERROR_SUCCESS) return std::unexpected(std::error_code(static_cast<int>(result), std::system_category()));

  std::vector<LanAddressPair> pairs;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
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
