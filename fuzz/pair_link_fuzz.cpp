// Feeds arbitrary text to the pairing link parser. Whatever it accepts must keep the link's
// rules and must come back unchanged through the builder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proto/pair_link.hpp"

namespace {

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto link = orvane::proto::parse_pair_link(text);
  if (!link) return 0;
  if (link->hosts.empty() || link->hosts.size() > 4 || link->port == 0) __builtin_trap();
  for (const auto& host : link->hosts) {
    if (!orvane::proto::is_private_ipv4(host)) __builtin_trap();
  }
  if (code_points(link->name) > 32 || has_control(link->name)) __builtin_trap();
  auto again = orvane::proto::parse_pair_link(orvane::proto::build_pair_link(*link));
  if (!again || *again != *link) __builtin_trap();
  return 0;
}
