#include "core/identity/certificate.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>
#include <string>

namespace orvane::core {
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
using Bignum = std::unique_ptr<BIGNUM, Free<BN_free>>;
using Asn1Time = std::unique_ptr<ASN1_TIME, Free<ASN1_TIME_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Free<GENERAL_NAMES_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Free<X509_EXTENSION_free>>;

constexpr char kName[] = "Orvane PC";

// The library's newest queued error as text; the queue is emptied.
IoError generator_error(const char* step) {
  std::string text = std::string("certificate generator failed (") + step + ")";
  unsigned long e = ERR_get_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return io_error(std::make_error_code(std::errc::io_error), std::move(text));
}

template <class T, int (*I2d)(const T*, unsigned char**)>
ByteVector to_der(const T* object) {
  int len = I2d(object, nullptr);
  if (len <= 0) return {};
  ByteVector out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  if (I2d(object, &p) != len) return {};
  return out;
}

// Sets a time given as "YYYYMMDDHHMMSSZ"; RFC 5280 form (UTCTime before 2050).
bool set_time(ASN1_TIME* field, const char* text) {
  Asn1Time t(ASN1_TIME_new());
  return t && ASN1_TIME_set_string_X509(t.get(), text) == 1 && ASN1_STRING_copy(field, t.get()) == 1;
}

bool set_random_serial(X509* cert) {
  // 127 random bits with the top bit clear: positive and at most 16 bytes of content.
  Bignum bn(BN_new());
  if (!bn || BN_rand(bn.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
  if (BN_is_zero(bn.get()) && BN_set_word(bn.get(), 1) != 1) return false;
  return BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool add_dns_alt_name(X509* cert) {
  Names names(GENERAL_NAMES_new());
  if (!names) return false;
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
  if (name == nullptr || dns == nullptr || ASN1_STRING_set(dns, kName, static_cast<int>(sizeof kName - 1)) != 1) {
    GENERAL_NAME_free(name);
    ASN1_IA5STRING_free(dns);
    return false;
  }
  GENERAL_NAME_set0_value(name, GEN_DNS, dns);
  if (sk_GENERAL_NAME_push(names.get(), name) == 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  Extension ext(X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

std::expected<KeyAndCertificate, IoError> generate_key_and_certificate() {
  ERR_clear_error();
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return std::unexpected(generator_error("key"));

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || !set_random_serial(cert.get()) ||
      !set_time(X509_getm_notBefore(cert.get()), "19750101000000Z") ||
      !set_time(X509_getm_notAfter(cert.get()), "40960101000000Z")) {
    return std::unexpected(generator_error("parameters"));
  }
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(kName), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1 ||
      !add_dns_alt_name(cert.get())) {
    return std::unexpected(generator_error("parameters"));
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return std::unexpected(generator_error("signing"));

  KeyAndCertificate out;
  out.certificate = to_der<X509, i2d_X509>(cert.get());
  // PKCS#8 PrivateKeyInfo; i2d_PrivateKey would write the SEC1 form instead.
  Pkcs8 p8(EVP_PKEY2PKCS8(key.get()));
  if (p8) out.private_key = to_der<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(p8.get());
  if (out.certificate.empty() || out.private_key.empty()) return std::unexpected(generator_error("encoding"));
  return out;
}

bool check_cert_key(std::span<const std::uint8_t> certificate, std::span<const std::uint8_t> private_key) {
  if (certificate.empty() || private_key.empty() || certificate.size() > LONG_MAX || private_key.size() > LONG_MAX) {
    return false;
  }
  const unsigned char* kp = private_key.data();
  Pkcs8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &kp, static_cast<long>(private_key.size())));
  if (!p8 || kp != private_key.data() + private_key.size()) {
    ERR_clear_error();
    return false;
  }
  Pkey key(EVP_PKCS82PKEY(p8.get()));
  // The certificate must be one whole certificate, not merely bytes that contain the key.
  const unsigned char* cp = certificate.data();
  X509Ptr cert(d2i_X509(nullptr, &cp, static_cast<long>(certificate.size())));
  bool ok = key && cert && cp == certificate.data() + certificate.size();
  if (ok) {
    EVP_PKEY* cert_key = X509_get0_pubkey(cert.get());
    ok = cert_key != nullptr && EVP_PKEY_eq(cert_key, key.get()) == 1;
  }
  ERR_clear_error();
  return ok;
}

}  // namespace orvane::core
