#include "app/lan_filter.hpp"

#include <array>

#include "proto/utf8.hpp"

namespace orvane::app {

namespace {

// Matched against the lower-cased display name.
constexpr std::array<std::string_view, 15> excluded_name_words{
    "vmware", "virtualbox", "vethernet", "hyper-v",  "wsl",      "docker",    "vpn",    "tap-",
    "wintun", "tailscale",  "zerotier",  "hamachi", "bluetooth", "loopback", "pseudo",
};

// Lower case of the Latin, Greek and Cyrillic letters adapter names are written in. Every
// character whose lower case holds a Latin letter (A-Z, the Kelvin sign, dotted capital I) is
// among them, so the word test sees what full Unicode lower-casing would give it.
char32_t lower_case(char32_t c) {
  const auto odd_even = [c](char32_t first, char32_t last, bool upper_is_even) {
    return c >= first && c <= last && ((c % 2 == 0) == upper_is_even);
  };
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (odd_even(0x100, 0x12F, true) || odd_even(0x132, 0x137, true) || odd_even(0x139, 0x148, false) ||
      odd_even(0x14A, 0x177, true) || odd_even(0x179, 0x17E, false)) {
    return c + 1;
  }
  if (c == 0x178) return 0xFF;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c == 0x212A) return U'k';
  if (c == 0x212B) return 0xE5;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

}  // namespace

bool is_private_ipv4(const core::Ipv4Address& address) {
  return address[0] == 10 || (address[0] == 192 && address[1] == 168) ||
         (address[0] == 172 && address[1] >= 16 && address[1] <= 31);
}

std::string lower_case_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t at = 0;
  while (at < name.size()) {
    auto decoded = proto::decode_utf8(name, at);
    if (!decoded) {
      proto::append_utf8(out, U'\uFFFD');
      at += 1;
      continue;
    }
    if (decoded->value == 0x130) {
      // Capital I with dot above: "i" and a combining dot, as full lower-casing gives it.
      out += 'i';
      proto::append_utf8(out, 0x307);
    } else {
      proto::append_utf8(out, lower_case(decoded->value));
    }
    at += decoded->length;
  }
  return out;
}

bool filter_user_lan_address(std::string_view name, const core::Ipv4Address& address) {
  if (!is_private_ipv4(address)) return false;
  const std::string lower = lower_case_name(name);
  for (std::string_view word : excluded_name_words) {
    if (lower.find(word) != std::string::npos) return false;
  }
  return true;
}

std::vector<core::Ipv4Address> collect_lan_ipv4s(std::span<const LanAddressPair> pairs) {
  std::vector<core::Ipv4Address> out;
  for (const auto& pair : pairs) {
    if (filter_user_lan_address(pair.name, pair.address)) out.push_back(pair.address);
  }
  return out;
}

}  // namespace orvane::app
