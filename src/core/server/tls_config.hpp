#pragma once
// The TLS server configuration every phone session uses for its handshake (local and relayed).

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace orvane::core {

// The TLS implementation refused the certificate or the key; `message` is its own text.
struct TlsConfigError {
  std::string message;
  friend bool operator==(const TlsConfigError&, const TlsConfigError&) = default;
};

using TlsContext = boost::asio::ssl::context;

// A server context offering TLS 1.3 with the library's default cipher suites and groups, and
// TLS 1.2 with ECDHE-ECDSA and AES-GCM or ChaCha20-Poly1305 only; no renegotiation, no client
// authentication, and the PC's certificate (DER) alone as the chain with its PKCS#8 private key
// (DER). Fails when either cannot be read or they do not belong together.
std::expected<std::shared_ptr<TlsContext>, TlsConfigError> build_tls_config(
    std::span<const std::uint8_t> certificate_der, std::span<const std::uint8_t> private_key_der);

}  // namespace orvane::core
