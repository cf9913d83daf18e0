#include "test_ca.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace orvane::test {
namespace {

template <auto Fn>
struct Free {
  template <class T>
  void operator()(T* p) const {
    Fn(p);
  }
};

using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Free<X509_free>>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Free<PKCS8_PRIV_KEY_INFO_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Free<X509_EXTENSION_free>>;

// Test setup failing is a broken test machine: stop the test loudly.
void require(bool ok, const char* step) {
  if (!ok) {
    char buffer[256] = "no detail";
    if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, buffer, sizeof buffer);
    throw std::runtime_error(std::string("test CA: ") + step + ": " + buffer);
  }
}

Pkey new_key() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  require(key != nullptr, "key");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  require(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

X509Ptr new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  X509Ptr cert(X509_new());
  require(cert && X509_set_version(cert.get(), X509_VERSION_3) == 1, "certificate");
  require(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1, "serial");
  require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
  require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "validity");
  X509_NAME* subject = X509_get_subject_name(cert.get());
  require(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1,
          "subject");
  require(X509_set_pubkey(cert.get(), key) == 1, "public key");
  return cert;
}

std::string certificate_der(X509* cert) {
  int len = i2d_X509(cert, nullptr);
  require(len > 0, "encoding");
  std::string out(static_cast<std::size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  require(i2d_X509(cert, &p) == len, "encoding");
  return out;
}

std::string key_der(EVP_PKEY* key) {
  Pkcs8 p8(EVP_PKEY2PKCS8(key));
  require(p8 != nullptr, "key encoding");
  int len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr);
  require(len > 0, "key encoding");
  std::string out(static_cast<std::size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  require(i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &p) == len, "key encoding");
  return out;
}

}  // namespace

struct TestCa::Impl {
  Pkey key;
  X509Ptr cert;
  mutable long next_serial = 2;
};

TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert = new_certificate(impl_->key.get(), "Orvane Test CA", 1);
  X509* cert = impl_->cert.get();
  require(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "issuer");
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  require(X509_sign(cert, impl_->key.get(), EVP_sha256()) > 0, "signing");
  ca_der_ = certificate_der(cert);
}

TestCa::~TestCa() = default;

IssuedCertificate TestCa::issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) const {
  Pkey key = new_key();
  const std::string cn = dns_names.empty() ? (ips.empty() ? "server" : ips.front()) : dns_names.front();
  X509Ptr cert = new_certificate(key.get(), cn.c_str(), impl_->next_serial++);
  require(X509_set_issuer_name(cert.get(), X509_get_subject_name(impl_->cert.get())) == 1, "issuer");
  std::string names;
  for (const auto& n : dns_names) names += (names.empty() ? "" : ",") + std::string("DNS:") + n;
  for (const auto& ip : ips) names += (names.empty() ? "" : ",") + std::string("IP:") + ip;
  add_extension(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), impl_->cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
  if (!names.empty()) add_extension(cert.get(), impl_->cert.get(), NID_subject_alt_name, names);
  require(X509_sign(cert.get(), impl_->key.get(), EVP_sha256()) > 0, "signing");
  return IssuedCertificate{certificate_der(cert.get()), key_der(key.get())};
}

std::shared_ptr<boost::asio::ssl::context> TestCa::server_context(const IssuedCertificate& issued) const {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->use_certificate(boost::asio::buffer(issued.certificate), ssl::context::asn1);
  context->use_private_key(boost::asio::buffer(issued.private_key), ssl::context::asn1);
  return context;
}

bool TestCa::add_as_root(SSL_CTX* context) const {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  return store != nullptr && X509_STORE_add_cert(store, impl_->cert.get()) == 1;
}

}  // namespace orvane::test
