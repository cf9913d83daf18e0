#include "app/adapter_records.hpp"

#include <algorithm>
#include <array>

namespace orvane::app {

namespace {

// Matched against the description with its ASCII letters lower-cased.
constexpr std::array<std::string_view, 11> virtual_description_words{
    "virtual", "vmware", "hyper-v", "virtualbox", "tap-", "tunnel", "wintun", "wireguard", "vpn", "loopback", "bluetooth",
};

}  // namespace

bool is_virtual_adapter(std::string_view description) {
  std::string lowered(description);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return std::any_of(virtual_description_words.begin(), virtual_description_words.end(),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

std::vector<core::AdapterInfo> adapter_entries(std::span<const AdapterRecord> adapters) {
  std::vector<core::AdapterInfo> entries;
  for (const auto& adapter : adapters) {
    if (adapter.oper_status != if_oper_status_up) continue;
    if (adapter.if_type != if_type_ethernet && adapter.if_type != if_type_wifi) continue;
    if (adapter.physical_address.size() != 6) continue;
    core::AdapterInfo entry;
    entry.is_virtual = is_virtual_adapter(adapter.description) ? 1 : 0;
    std::copy(adapter.physical_address.begin(), adapter.physical_address.end(), entry.mac.begin());
    for (const auto& unicast : adapter.unicast) {
      if (!unicast.is_ipv4) continue;
      entry.ipv4 = unicast.address;
      entry.prefix_length = unicast.prefix_length;
      entries.push_back(entry);
    }
  }
  return entries;
}

std::optional<std::vector<std::uint64_t>> call_with_growing_buffer(const ListCall& list) {
  std::vector<std::uint64_t> buffer(adapter_buffer_start / sizeof(std::uint64_t), 0);
  for (int call = 0; call < adapter_list_calls; ++call) {
    auto size = static_cast<std::uint32_t>(buffer.size() * sizeof(std::uint64_t));
    const std::uint32_t result = list(buffer, size);
    if (result == 0) return buffer;
    if (result != buffer_overflow_code) return std::nullopt;
    buffer.assign((static_cast<std::size_t>(size) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
  }
  return std::nullopt;
}

}  // namespace orvane::app
