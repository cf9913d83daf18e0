#include "core/server/tls_config.hpp"

#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "core/identity/identity_store.hpp"
#include "support/temp_folder.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orvane::core {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;
using asio::ip::tcp;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey new_p256_key() { return Pkey(EVP_EC_gen("P-256")); }

Bytes pkcs8_der(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  int len = i2d_PKCS8_PRIV_KEY_INFO(info, nullptr);
  Bytes out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_PKCS8_PRIV_KEY_INFO(info, &p);
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

// The key in SEC1 form ("EC PRIVATE KEY"), which is not PKCS#8.
Bytes sec1_der(EVP_PKEY* key) {
  int len = i2d_PrivateKey(key, nullptr);
  Bytes out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_PrivateKey(key, &p);
  return out;
}

Bytes self_signed_cert_der(EVP_PKEY* key) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Orvane PC"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key);
  X509_sign(cert.get(), key, EVP_sha256());
  int len = i2d_X509(cert.get(), nullptr);
  Bytes out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_X509(cert.get(), &p);
  return out;
}

struct Identity {
  Bytes cert;
  Bytes key;
};

Identity fresh_identity() {
  Pkey key = new_p256_key();
  return {self_signed_cert_der(key.get()), pkcs8_der(key.get())};
}

struct HandshakeResult {
  bool client_ok = false;
  bool server_ok = false;
  std::string server_version;  // SSL_get_version on the server side
  Bytes peer_cert;             // what the client saw
};

// One handshake on 127.0.0.1 between a server using `server_ctx` and a client limited to the
// versions [min_version, max_version].
HandshakeResult handshake(TlsContext& server_ctx, int min_version, int max_version) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  HandshakeResult result;

  std::thread server([&] {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) return;
    asio::ssl::stream<tcp::socket&> stream(socket, server_ctx);
    stream.handshake(asio::ssl::stream_base::server, ec);
    result.server_ok = !ec;
    if (!ec) {
      result.server_version = SSL_get_version(stream.native_handle());
      stream.shutdown(ec);
    }
    socket.close(ec);
  });

  asio::ssl::context client_ctx(asio::ssl::context::tls_client);
  SSL_CTX* cctx = client_ctx.native_handle();
  // Let the client offer old versions at all, so a refusal is the server's doing.
  SSL_CTX_set_security_level(cctx, 0);
  SSL_CTX_set_min_proto_version(cctx, min_version);
  SSL_CTX_set_max_proto_version(cctx, max_version);
  client_ctx.set_verify_mode(asio::ssl::verify_none);  // the phone pins the certificate instead

  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(acceptor.local_endpoint(), ec);
  if (!ec) {
    asio::ssl::stream<tcp::socket&> stream(socket, client_ctx);
    stream.handshake(asio::ssl::stream_base::client, ec);
    result.client_ok = !ec;
    if (!ec) {
      if (X509* peer = SSL_get1_peer_certificate(stream.native_handle())) {
        int len = i2d_X509(peer, nullptr);
        result.peer_cert.resize(static_cast<std::size_t>(len));
        unsigned char* p = result.peer_cert.data();
        i2d_X509(peer, &p);
        X509_free(peer);
      }
      stream.shutdown(ec);
    }
  }
  socket.close(ec);
  server.join();
  return result;
}

TEST(TlsConfig, HandshakesOnlyWithTls12And13) {
  Identity id = fresh_identity();
  auto config = build_tls_config(id.cert, id.key);
  ASSERT_TRUE(config.has_value()) << config.error().message;
  // OpenSSL's default security level alone already refuses TLS 1.1 on some builds; lower it so the
  // table shows the configured version range doing the refusing.
  SSL_CTX_set_security_level((*config)->native_handle(), 0);

  struct Case {
    const char* name;
    int min_version;
    int max_version;
    bool ok;
    const char* negotiated;
  };
  const Case cases[] = {
      {"client offering everything", TLS1_VERSION, TLS1_3_VERSION, true, "TLSv1.3"},
      {"client limited to TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, true, "TLSv1.3"},
      {"client limited to TLS 1.2", TLS1_2_VERSION, TLS1_2_VERSION, true, "TLSv1.2"},
      {"client limited to TLS 1.1", TLS1_VERSION, TLS1_1_VERSION, false, ""},
      {"client limited to TLS 1.0", TLS1_VERSION, TLS1_VERSION, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandshakeResult r = handshake(**config, c.min_version, c.max_version);
    EXPECT_EQ(r.client_ok, c.ok);
    EXPECT_EQ(r.server_ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(r.server_version, c.negotiated);
      // The chain is the PC's certificate alone, byte for byte.
      EXPECT_EQ(r.peer_cert, id.cert);
    }
  }
}

TEST(TlsConfig, HandshakeWithTheIdentityOfAFreshStore) {
  const test::TempFolder temp;
  const std::filesystem::path& folder = temp.path();
  test::use_protection_key_in(folder);
  {
    auto store = load_or_create(folder / "config");
    ASSERT_TRUE(store.has_value());
    Bytes cert, key;
    {
      auto lock = (*store)->lock();
      cert.assign((*store)->certificate.begin(), (*store)->certificate.end());
      key.assign((*store)->private_key.begin(), (*store)->private_key.end());
    }
    auto config = build_tls_config(cert, key);
    ASSERT_TRUE(config.has_value()) << config.error().message;
    HandshakeResult r = handshake(**config, TLS1_2_VERSION, TLS1_3_VERSION);
    EXPECT_TRUE(r.client_ok);
    EXPECT_TRUE(r.server_ok);
    EXPECT_EQ(r.server_version, "TLSv1.3");
    EXPECT_EQ(r.peer_cert, cert) << "the phone sees the stored certificate it pins";
  }
}

TEST(TlsConfig, RefusesCertificateAndKeyItCannotUse) {
  Identity id = fresh_identity();
  Identity other = fresh_identity();
  Pkey key = new_p256_key();
  Bytes cert_of_key = self_signed_cert_der(key.get());
  Bytes truncated_cert(id.cert.begin(), id.cert.begin() + static_cast<long>(id.cert.size() / 2));
  Bytes truncated_key(id.key.begin(), id.key.begin() + static_cast<long>(id.key.size() - 3));
  Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x05};

  struct Case {
    const char* name;
    Bytes cert;
    Bytes key;
  };
  const Case cases[] = {
      {"empty certificate", {}, id.key},
      {"empty key", id.cert, {}},
      {"truncated certificate", truncated_cert, id.key},
      {"truncated key", id.cert, truncated_key},
      {"garbage certificate", garbage, id.key},
      {"garbage key", id.cert, garbage},
      {"key in SEC1 form, not PKCS#8", cert_of_key, sec1_der(key.get())},
      {"key of another certificate", id.cert, other.key},
      {"certificate and key swapped", id.key, id.cert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = build_tls_config(c.cert, c.key);
    ASSERT_FALSE(config.has_value());
    EXPECT_FALSE(config.error().message.empty());
  }
  // A mismatch carries OpenSSL's own words for it.
  auto mismatch = build_tls_config(id.cert, other.key);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_NE(mismatch.error().message.find("key values mismatch"), std::string::npos)
      << mismatch.error().message;
}

TEST(TlsConfig, ErrorsDoNotLeakIntoTheNextBuild) {
  Identity id = fresh_identity();
  ASSERT_FALSE(build_tls_config(Bytes{1, 2, 3}, id.key).has_value());
  // A failed build leaves nothing in OpenSSL's error queue for the next caller to trip over.
  EXPECT_EQ(ERR_peek_error(), 0u);
  auto config = build_tls_config(id.cert, id.key);
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_TRUE(handshake(**config, TLS1_2_VERSION, TLS1_3_VERSION).client_ok);
}

}  // namespace
}  // namespace orvane::core
