// The PC's private IPv4 addresses from getifaddrs, for the console host's pairing link.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

#include "app/console/console_host.hpp"
#include "proto/ipv4.hpp"

namespace orvane::app::console {
namespace {
struct IfaddrsFree {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
}  // namespace

std::vector<proto::Ipv4Address> console_lan_ipv4() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return {};
  std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
  std::vector<proto::Ipv4Address> out;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr.s_addr);
    proto::Ipv4Address address{bytes[0], bytes[1], bytes[2], bytes[3]};
    if (!proto::is_private_ipv4(address)) continue;
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  return out;
}

}  // namespace orvane::app::console
