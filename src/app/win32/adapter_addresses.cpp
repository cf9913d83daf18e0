#include "app/win32/adapter_addresses.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "app/adapter_records.hpp"

namespace orvane::app {

std::expected<std::vector<std::uint64_t>, std::error_code> ipv4_adapter_addresses() {
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG last = ERROR_SUCCESS;
  auto buffer = call_with_growing_buffer([&](std::vector<std::uint64_t>& words, std::uint32_t& size) {
    ULONG length = size;
    last = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(words.data()), &length);
    size = length;
    return static_cast<std::uint32_t>(last);
  });
  if (!buffer) return std::unexpected(std::error_code(static_cast<int>(last), std::system_category()));
  return std::move(*buffer);
}

std::string to_utf8_replacing(const wchar_t* wide) {
  if (wide == nullptr || *wide == L'\0') return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

}  // namespace orvane::app
