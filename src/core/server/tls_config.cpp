#include "core/server/tls_config.hpp"

#include <climits>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/system/system_error.hpp>

namespace orvane::core {
namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

// The OpenSSL error queue as one text (oldest first), emptied; `fallback` when it holds nothing.
std::string take_openssl_error(std::string_view fallback) {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string(fallback) : text;
}

std::unexpected<TlsConfigError> fail(std::string_view fallback) {
  return std::unexpected(TlsConfigError{take_openssl_error(fallback)});
}

// TLS 1.2 with forward secrecy, the PC's ECDSA key and an AEAD cipher only: no CBC suite. Every
// phone that still speaks TLS 1.2 offers these. TLS 1.3 keeps the library's default suites.
constexpr const char* tls12_ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";

}  // namespace

std::expected<std::shared_ptr<TlsContext>, TlsConfigError> build_tls_config(
    std::span<const std::uint8_t> certificate_der, std::span<const std::uint8_t> private_key_der) {
  ERR_clear_error();
  std::shared_ptr<TlsContext> context;
  try {
    context = std::make_shared<TlsContext>(TlsContext::tls_server);
  } catch (const boost::system::system_error& e) {
    return std::unexpected(TlsConfigError{e.what()});
  }
  SSL_CTX* ctx = context->native_handle();

  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return fail("cannot restrict the protocol versions");
  }
  if (SSL_CTX_set_cipher_list(ctx, tls12_ciphers) != 1) return fail("cannot restrict the TLS 1.2 cipher suites");
  // A renegotiation inside TLS 1.2 would let a client make the PC sign again and again before it
  // authenticates; none is ever needed.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // No client certificate is asked for; phones pin the PC's certificate instead.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

  // d2i_* take a long length; a larger input cannot be a certificate or key we wrote.
  if (certificate_der.size() > static_cast<std::size_t>(LONG_MAX) ||
      private_key_der.size() > static_cast<std::size_t>(LONG_MAX)) {
    return std::unexpected(TlsConfigError{"certificate or key too large"});
  }

  const unsigned char* cert_in = certificate_der.data();
  std::unique_ptr<X509, X509Free> cert(
      d2i_X509(nullptr, &cert_in, static_cast<long>(certificate_der.size())));
  if (!cert) return fail("the certificate cannot be read");

  const unsigned char* key_in = private_key_der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> pkcs8(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &key_in, static_cast<long>(private_key_der.size())));
  if (!pkcs8) return fail("the private key cannot be read");
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKCS82PKEY(pkcs8.get()));
  if (!key) return fail("the private key cannot be used");

  // The chain is the PC's certificate alone.
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1) return fail("the certificate was refused");
  if (SSL_CTX_clear_chain_certs(ctx) != 1) return fail("the certificate chain cannot be set");
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) return fail("the private key was refused");
  if (SSL_CTX_check_private_key(ctx) != 1) return fail("the key does not match the certificate");

  ERR_clear_error();
  return context;
}

}  // namespace orvane::core
