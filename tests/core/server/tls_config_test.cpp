#include "core/server/tls_config.hpp"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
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

struct SslFree {
  void operator()(SSL* p) const { SSL_free(p); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
using SslCtx = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A client context that offers exactly the given TLS versions and suites.
SslCtx client_context(int version, const char* tls12_ciphers, const char* tls13_suites) {
  SslCtx ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_min_proto_version(ctx.get(), version);
  SSL_CTX_set_max_proto_version(ctx.get(), version);
  if (tls12_ciphers != nullptr) {
    EXPECT_EQ(SSL_CTX_set_cipher_list(ctx.get(), tls12_ciphers), 1) << tls12_ciphers;
  }
  if (tls13_suites != nullptr) {
    EXPECT_EQ(SSL_CTX_set_ciphersuites(ctx.get(), tls13_suites), 1) << tls13_suites;
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  return ctx;
}

// A client and a server joined by a pair of memory BIOs and driven in turns on this thread: no
// socket, no thread, no timing.
class MemoryTls {
 public:
  MemoryTls(SSL_CTX* server_ctx, SSL_CTX* client_ctx) : server_(SSL_new(server_ctx)), client_(SSL_new(client_ctx)) {
    BIO* client_end = nullptr;
    BIO* server_end = nullptr;
    BIO_new_bio_pair(&client_end, 0, &server_end, 0);
    SSL_set_bio(client_.get(), client_end, client_end);
    SSL_set_bio(server_.get(), server_end, server_end);
    SSL_set_connect_state(client_.get());
    SSL_set_accept_state(server_.get());
    ERR_clear_error();
  }

  // Both handshakes; true when both completed.
  bool handshake() {
    bool client_done = false;
    bool server_done = false;
    for (int turn = 0; turn < 50 && !(client_done && server_done); ++turn) {
      if (!client_done && !step(client_.get(), SSL_do_handshake(client_.get()), client_done)) return false;
      if (!server_done && !step(server_.get(), SSL_do_handshake(server_.get()), server_done)) return false;
    }
    return client_done && server_done;
  }

  // The client asks for a new handshake inside the session while the server reads, as an
  // established session does; true when the new handshake completed.
  bool client_renegotiates() {
    if (SSL_renegotiate(client_.get()) != 1) return false;
    for (int turn = 0; turn < 50; ++turn) {
      bool done = false;
      if (!step(client_.get(), SSL_do_handshake(client_.get()), done)) return false;
      if (done && SSL_renegotiate_pending(client_.get()) == 0) return true;
      char byte = 0;
      bool read = false;
      if (!step(server_.get(), SSL_read(server_.get(), &byte, 1), read)) return false;
    }
    return false;
  }

  SSL* server() const { return server_.get(); }
  SSL* client() const { return client_.get(); }
  // The reason code of the client's last failure (0 when none).
  int client_failure() const { return client_failure_; }

 private:
  // False on a failure; `done` when the call completed.
  bool step(SSL* ssl, int result, bool& done) {
    if (result > 0) {
      done = true;
      return true;
    }
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
    if (ssl == client_.get()) client_failure_ = ERR_GET_REASON(ERR_peek_last_error());
    ERR_clear_error();
    return false;
  }

  std::unique_ptr<SSL, SslFree> server_;
  std::unique_ptr<SSL, SslFree> client_;
  int client_failure_ = 0;
};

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

TEST(TlsConfig, Tls12OffersOnlyEcdsaWithAeadAndTls13ItsDefaults) {
  Identity id = fresh_identity();
  auto config = build_tls_config(id.cert, id.key);
  ASSERT_TRUE(config.has_value()) << config.error().message;

  struct Case {
    int version;
    const char* tls12_ciphers;  // what the client offers (alone)
    const char* tls13_suite;
    bool ok;
  };
  const Case cases[] = {
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", nullptr, true},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384", nullptr, true},
      {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", nullptr, true},
      // CBC suites, which OpenSSL's own defaults would still accept.
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256", nullptr, false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384", nullptr, false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA", nullptr, false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA", nullptr, false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES256-SHA384", nullptr, false},
      {TLS1_3_VERSION, nullptr, "TLS_AES_128_GCM_SHA256", true},
      {TLS1_3_VERSION, nullptr, "TLS_AES_256_GCM_SHA384", true},
      {TLS1_3_VERSION, nullptr, "TLS_CHACHA20_POLY1305_SHA256", true},
  };
  for (const Case& c : cases) {
    const char* offered = c.tls12_ciphers != nullptr ? c.tls12_ciphers : c.tls13_suite;
    SCOPED_TRACE(offered);
    SslCtx client = client_context(c.version, c.tls12_ciphers, c.tls13_suite);
    MemoryTls tls((*config)->native_handle(), client.get());
    ASSERT_EQ(tls.handshake(), c.ok);
    if (c.ok) {
      EXPECT_STREQ(SSL_get_cipher_name(tls.server()), offered);
    }
  }
}

TEST(TlsConfig, RefusesRenegotiation) {
  Identity id = fresh_identity();
  auto config = build_tls_config(id.cert, id.key);
  ASSERT_TRUE(config.has_value()) << config.error().message;
  SSL_CTX* server_ctx = (*config)->native_handle();
  // OpenSSL 3 refuses a client's renegotiation unless allowed, which a system configuration may
  // do; the server must refuse it even then.
  SSL_CTX_set_options(server_ctx, SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
  SslCtx client = client_context(TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", nullptr);
  {
    MemoryTls tls(server_ctx, client.get());
    ASSERT_TRUE(tls.handshake());
    EXPECT_FALSE(tls.client_renegotiates());
    EXPECT_EQ(tls.client_failure(), SSL_R_NO_RENEGOTIATION);
  }
  // Without the refusal the same exchange goes through, so the refusal above is the server's.
  SSL_CTX_clear_options(server_ctx, SSL_OP_NO_RENEGOTIATION);
  MemoryTls tls(server_ctx, client.get());
  ASSERT_TRUE(tls.handshake());
  EXPECT_TRUE(tls.client_renegotiates());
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
