#include "core/relay/relay_client.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace orvane::core {

std::expected<std::size_t, std::string> add_system_roots(SSL_CTX* context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  if (store == nullptr) return std::unexpected(std::string("no certificate store in the TLS context"));
  HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr) {
    return std::unexpected("CertOpenSystemStoreW failed: " + std::to_string(GetLastError()));
  }
  std::size_t added = 0;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(roots, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(roots, cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) continue;  // a certificate OpenSSL cannot read is no anchor for it
    // A certificate the store already holds is refused; that is no failure.
    if (X509_STORE_add_cert(store, x509) == 1) ++added;
    X509_free(x509);
  }
  ERR_clear_error();
  CertCloseStore(roots, 0);
  return added;
}

}  // namespace orvane::core
