#pragma once
// The pairing link that the PC shows as a QR code: where to reach the PC (1 to 4 private IPv4
// addresses and the port), which certificate to expect, the one-time key of the offer and the
// PC's name. The link is read by phones and is outside input: the parser refuses a malformed
// link whole and keeps nothing of it.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "proto/ipv4.hpp"

namespace orvane::proto {

inline constexpr std::string_view pair_link_prefix = "orvane://pair?";
inline constexpr std::size_t pair_link_max_hosts = 4;
inline constexpr std::size_t pair_link_max_name_chars = 32;

struct PairLink {
  std::vector<Ipv4Address> hosts;  // in the order the phone should try them
  std::uint16_t port = 0;
  std::array<std::uint8_t, 32> fingerprint{};  // SHA-256 of the certificate's DER bytes
  std::array<std::uint8_t, 16> key{};          // one-time key of the current offer
  std::string name;                            // UTF-8, at most 32 code points, no control characters

  friend bool operator==(const PairLink&, const PairLink&) = default;
};

// Why a text is not a pairing link (the first fault found, reading from the left).
enum class PairLinkError {
  NotUtf8,           // the text is not valid UTF-8
  BadPrefix,         // does not begin with "orvane://pair?" after trimming
  FieldWithoutValue, // a query field (also an empty one) without "="
  BadHost,           // an "h" value that is not strict dotted decimal
  PublicHost,        // an "h" address outside 10/8, 172.16/12 and 192.168/16
  HostCount,         // no "h", or more than four
  BadPort,           // "p" missing, not digits, or outside 1..65535
  BadFingerprint,    // "c" missing or not 32 bytes of unpadded base64url
  BadKey,            // "k" missing or not 16 bytes of unpadded base64url
  BadName,           // "n" with a broken percent escape or not UTF-8 once decoded
  BadVersion,        // "v" missing or its last value not exactly "1"
};

std::string_view to_string(PairLinkError error);

// The link text: "orvane://pair?v=1", then "&h=" per host (the first four only), "&p=", "&c=",
// "&k=" and "&n=" with the percent-encoded name ("&n=" also for an empty name). Never fails and
// checks nothing else.
std::string build_pair_link(const PairLink& link);

// The record, only when every rule holds; otherwise the first fault.
std::expected<PairLink, PairLinkError> parse_pair_link(std::string_view text);

}  // namespace orvane::proto
