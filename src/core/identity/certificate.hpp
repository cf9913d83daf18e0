#pragma once
// The PC's ECDSA P-256 key (PKCS#8 DER) and its self-signed X.509 v3 certificate (DER).

#include <cstdint>
#include <expected>
#include <span>

#include "core/storage/protected_storage.hpp"

namespace orvane::core {

struct KeyAndCertificate {
  ByteVector certificate;  // DER
  ByteVector private_key;  // PKCS#8 DER
};

// A new P-256 key and a certificate for it: self-signed, ECDSA with SHA-256, valid from
// 1975-01-01 to 4096-01-01 UTC, subject CN "Orvane PC", one DNS subject-alternative name
// "Orvane PC", a random positive serial. A generator failure carries the library's text.
std::expected<KeyAndCertificate, IoError> generate_key_and_certificate();

// Whether `certificate` is one whole DER X.509 certificate whose public key is that of the
// PKCS#8 private key `private_key`.
bool check_cert_key(std::span<const std::uint8_t> certificate, std::span<const std::uint8_t> private_key);

}  // namespace orvane::core
