#pragma once
// An in-memory certificate authority for tests of TLS clients (the relay client): a CA of its
// own, server certificates it signs for chosen names, a server context for such a certificate and
// the trust of a client that accepts only this CA.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>

namespace orvane::test {

// DER certificate and its PKCS#8 DER private key (P-256).
struct IssuedCertificate {
  std::string certificate;
  std::string private_key;
};

class TestCa {
 public:
  // A fresh CA (P-256, self-signed, valid from an hour ago for a day).
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // A server certificate signed by this CA for the DNS names and IP addresses given.
  IssuedCertificate issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) const;

  // A TLS server context (TLS 1.2 and 1.3) presenting `issued`.
  std::shared_ptr<boost::asio::ssl::context> server_context(const IssuedCertificate& issued) const;

  // Adds this CA as the only trust anchor of a client context; true on success.
  bool add_as_root(SSL_CTX* context) const;

  const std::string& certificate() const { return ca_der_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string ca_der_;
};

}  // namespace orvane::test
