#pragma once
// Text form of binary values, random bytes, SHA-256 and the three pairing hash codes.
// Every function is reentrant and takes no lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::proto {

using Bytes16 = std::array<std::uint8_t, 16>;
using Bytes32 = std::array<std::uint8_t, 32>;

// Base64url (RFC 4648 section 5 alphabet) without padding.
std::string encode_b64url(std::span<const std::uint8_t> bytes);

// Strict decoders: only unpadded base64url text without blanks, with zero unused bits, that
// decodes to exactly 32 (or 16) bytes gives a value.
std::optional<Bytes32> decode_b64url_32(std::string_view text);
std::optional<Bytes16> decode_b64url_16(std::string_view text);

// Bytes from the cryptographic random generator. A failing generator is unrecoverable: the
// failure is written to standard error and the process aborts; no value is ever made up.
Bytes32 random_32();
Bytes16 random_16();

// SHA-256 of exactly 32 bytes (token hash) and of a byte string of any length (fingerprint).
Bytes32 sha256_array(const Bytes32& bytes);
Bytes32 sha256_bytes(std::span<const std::uint8_t> bytes);

// SHA-256 of "OVPC-commit-v1" followed by the phone nonce.
Bytes32 compute_commitment(const Bytes32& phone_nonce);

// Six digits from SHA-256 of "OVPC-sas-v1", fingerprint, phone nonce, server nonce.
std::string compute_sas_code(const Bytes32& fingerprint, const Bytes32& phone_nonce, const Bytes32& server_nonce);

// Four digits from SHA-256 of "OVPC-qr-v1", fingerprint, secret, QR nonce.
std::string compute_qr_check_code(const Bytes32& fingerprint, const Bytes16& secret, const Bytes32& qr_nonce);

// The first four digest bytes, most significant first, modulo 10^digits, zero-padded to `digits`.
std::string digest_to_code(const Bytes32& digest, int digits);

}  // namespace orvane::proto
