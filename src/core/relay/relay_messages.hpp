#pragma once
// The relay's texts: reading what the relay sends (challenge, "incoming" with its view limits,
// any message's type) and writing what the PC sends (register, ping), with the signature that
// proves the registration comes from the PC's key. Pure functions; nothing here logs.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/view/view_config.hpp"
#include "proto/codes.hpp"

namespace orvane::core {

// The keep-alive text the PC sends every ping interval.
inline constexpr std::string_view relay_ping_text = R"({"type":"ping"})";

// The text of the member "type" of a JSON object; empty otherwise.
std::string message_type(const boost::json::value& message);

// The nonce of a "challenge": an object of that type whose "nonce" is unpadded base64url of
// exactly 32 bytes; none for anything else.
std::optional<proto::Bytes32> read_challenge(const boost::json::value& message);

// "bytesPerSec" (a JSON integer 0 to 2^64 - 1) and "maxSide" (a JSON integer below 2^32) of the
// object "view", each read alone; a missing or wrong member gives none.
ViewLimits read_view_limits(const boost::json::value& message);

// A phone session the relay announces.
struct RelayAnnouncement {
  std::string session;
  ViewLimits limits;
  friend bool operator==(const RelayAnnouncement&, const RelayAnnouncement&) = default;
};

// An "incoming" whose "session" is a string (the name is not checked here); none otherwise.
std::optional<RelayAnnouncement> read_incoming(const boost::json::value& message);

// 1 to 64 characters, each an ASCII letter, a digit, '-' or '_'.
bool is_valid_session_name(std::string_view name);

// What the PC signs to register: "orvane-relay-v1|register|" followed by the 32 nonce bytes.
std::vector<std::uint8_t> register_signed_bytes(const proto::Bytes32& nonce);

// ECDSA P-256 with SHA-256 over register_signed_bytes, DER encoded, with the PC's PKCS#8 key.
// Errors: "인증서 키를 읽을 수 없습니다: " + the reader's reason, or "서명하지 못했습니다".
std::expected<std::vector<std::uint8_t>, std::string> sign_register_nonce(std::span<const std::uint8_t> private_key,
                                                                          const proto::Bytes32& nonce);

// {"cert":…,"relayKey":…,"sig":…,"type":"register"}, compact, keys in this order, every value
// unpadded base64url.
std::string format_register_text(std::span<const std::uint8_t> certificate, const proto::Bytes32& relay_key,
                                 std::span<const std::uint8_t> signature);

}  // namespace orvane::core
