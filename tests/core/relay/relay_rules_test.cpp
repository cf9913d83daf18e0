// The relay client's pure rules: addresses, texts it reads and writes, names, close codes, the
// signed registration, back-off and deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/identity/certificate.hpp"
#include "core/relay/relay_address.hpp"
#include "core/relay/relay_error.hpp"
#include "core/relay/relay_messages.hpp"
#include "core/relay/relay_supervisor.hpp"
#include "core/relay/relay_wait.hpp"

namespace orvane::core {
namespace {

using namespace std::chrono_literals;

std::string error_text(const std::expected<RelayAddress, RelayError>& r) {
  return r ? std::string("(accepted)") : relay_error_text(r.error());
}

TEST(RelayAddress, AcceptedAddressesWithTheirPortsTargetsAndHosts) {
  struct Case {
    const char* address;
    bool tls;
    std::uint16_t port;
    const char* host_header;
    const char* target;
    const char* lookup_host;
  };
  const Case cases[] = {
      {"ws://localhost:8080/relay/pc", false, 8080, "localhost:8080", "/relay/pc", "localhost"},
      {"ws://127.0.0.1/pc", false, 80, "127.0.0.1", "/pc", "127.0.0.1"},
      {"ws://[::1]:9000/a/pc?x=1#frag", false, 9000, "[::1]:9000", "/a/pc?x=1", "::1"},
      {"wss://relay.example/orvane/relay/v1/pc", true, 443, "relay.example", "/orvane/relay/v1/pc", "relay.example"},
      {"wss://relay.example:8443/pc", true, 8443, "relay.example:8443", "/pc", "relay.example"},
      {"wss://10.1.2.3/pc", true, 443, "10.1.2.3", "/pc", "10.1.2.3"},
      {"WSS://relay.example", true, 443, "relay.example", "/", "relay.example"},
  };
  for (const auto& c : cases) {
    auto r = parse_relay_address(c.address);
    ASSERT_TRUE(r.has_value()) << c.address << ": " << error_text(r);
    EXPECT_EQ(r->tls, c.tls) << c.address;
    EXPECT_EQ(r->port, c.port) << c.address;
    EXPECT_EQ(r->host_header, c.host_header) << c.address;
    EXPECT_EQ(r->target, c.target) << c.address;
    EXPECT_EQ(r->lookup_host, c.lookup_host) << c.address;
  }
}

TEST(RelayAddress, RefusedAddressesInTheOrderOfTheRules) {
  struct Case {
    const char* address;
    const char* text;
  };
  const Case cases[] = {
      // The host is looked at before the scheme.
      {"ftp:///file", "받지 않는 주소: 호스트 없음"},
      {"ws:/path", "받지 않는 주소: 호스트 없음"},
      {"wss://", "받지 않는 주소: 호스트 없음"},
      {"ftp://relay.example/x", "받지 않는 주소: 모르는 방식: ftp"},
      {"http://localhost/x", "받지 않는 주소: 모르는 방식: http"},
      {"ws://127.0.0.2/pc", "받지 않는 주소: 암호화하지 않은 연결은 이 컴퓨터로만: 127.0.0.2"},
      {"ws://192.168.1.10:8080/pc", "받지 않는 주소: 암호화하지 않은 연결은 이 컴퓨터로만: 192.168.1.10"},
      {"ws://relay.example/pc", "받지 않는 주소: 암호화하지 않은 연결은 이 컴퓨터로만: relay.example"},
      {"ws://LOCALHOST/pc", "받지 않는 주소: 암호화하지 않은 연결은 이 컴퓨터로만: LOCALHOST"},
      {"ws://127.1/pc", "받지 않는 주소: 암호화하지 않은 연결은 이 컴퓨터로만: 127.1"},
      {"ws://localhost:99999/pc", "받지 않는 주소: invalid port number"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(parse_relay_address(c.address)), c.text) << c.address;

  // Not a URL at all: the parser's own text follows.
  for (const char* bad : {"", "/pc", "not a url/pc"}) {
    auto r = parse_relay_address(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    ASSERT_TRUE(std::holds_alternative<relay_error::BadAddress>(r.error())) << bad;
    EXPECT_FALSE(std::get<relay_error::BadAddress>(r.error()).text.empty()) << bad;
  }
}

TEST(RelayAddress, ForwardAndRegistrationAddressesAreJoinedAsTheyAre) {
  EXPECT_EQ(registration_address("wss://r.example/orvane/relay/v1"), "wss://r.example/orvane/relay/v1/pc");
  EXPECT_EQ(forward_address("wss://r.example/base/", "ab-C_9"), "wss://r.example/base//pc/session/ab-C_9");
  EXPECT_EQ(forward_address("ws://localhost:1", "x"), "ws://localhost:1/pc/session/x");
}

TEST(RelayAddress, TlsServerNames) {
  for (const char* ok : {"relay.example", "a", "xn--bcher-kva.example", "my_host.example", "10.0.0.1", "::1",
                         "relay.example."}) {
    EXPECT_TRUE(is_tls_server_name(ok)) << ok;
  }
  const std::string long_label(64, 'a');
  for (const std::string& bad : {std::string(""), std::string("a..b"), std::string(".a"), long_label + ".example",
                                std::string("sp ace.example"), std::string("per%2dcent"), std::string(254, 'a')}) {
    EXPECT_FALSE(is_tls_server_name(bad)) << bad;
  }
}

boost::json::value json(std::string_view text) { return boost::json::parse(text); }

TEST(RelayMessages, MessageType) {
  struct Case {
    const char* text;
    const char* type;
  };
  const Case cases[] = {
      {R"({"type":"ready"})", "ready"}, {R"({"type":"incoming","session":"x"})", "incoming"},
      {R"({"type":7})", ""},            {R"({"kind":"ready"})", ""},
      {R"(["type","ready"])", ""},      {R"("ready")", ""},
      {"null", ""},                     {R"({"type":"a","type":"b"})", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_type(json(c.text)), c.type) << c.text;
}

TEST(RelayMessages, ViewLimits) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
    std::optional<std::uint32_t> side;
  };
  const Case cases[] = {
      {R"({"type":"incoming"})", {}, {}},
      {R"({"view":{"bytesPerSec":120000,"maxSide":640}})", 120'000, 640},
      {R"({"view":{"bytesPerSec":-1,"maxSide":4294967296}})", {}, {}},
      {R"({"view":{"bytesPerSec":1.5,"maxSide":640}})", {}, 640},
      {R"({"view":{"bytesPerSec":18446744073709551615,"maxSide":4294967295}})", std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint32_t>::max()},
      {R"({"view":{"bytesPerSec":18446744073709551616}})", {}, {}},
      {R"({"view":{"bytesPerSec":1e3,"maxSide":"640"}})", {}, {}},
      {R"({"view":{"bytesPerSec":null,"maxSide":0}})", {}, 0},
      {R"({"view":[1,2]})", {}, {}},
      {R"({"view":"x"})", {}, {}},
      {R"([1])", {}, {}},
  };
  for (const auto& c : cases) {
    const auto limits = read_view_limits(json(c.text));
    EXPECT_EQ(limits.bytes_per_sec, c.bytes) << c.text;
    EXPECT_EQ(limits.max_side, c.side) << c.text;
  }
}

TEST(RelayMessages, Challenge) {
  const std::string n32 = proto::encode_b64url(std::vector<std::uint8_t>(32, 7));
  const std::string n31 = proto::encode_b64url(std::vector<std::uint8_t>(31, 7));
  const std::string n33 = proto::encode_b64url(std::vector<std::uint8_t>(33, 7));
  EXPECT_EQ(read_challenge(json(R"({"type":"challenge","nonce":")" + n32 + "\"}")), proto::Bytes32{[] {
              proto::Bytes32 b;
              b.fill(7);
              return b;
            }()});
  for (const std::string& bad :
       {R"({"type":"challenge","nonce":")" + n31 + "\"}", R"({"type":"challenge","nonce":")" + n33 + "\"}",
        R"({"nonce":")" + n32 + "\"}", R"({"type":"ready","nonce":")" + n32 + "\"}",
        R"({"type":"challenge","nonce":")" + n32 + "=\"}", std::string(R"({"type":"challenge","nonce":32})"),
        std::string(R"({"type":"challenge"})")}) {
    EXPECT_FALSE(read_challenge(json(bad)).has_value()) << bad;
  }
}

TEST(RelayMessages, Announcements) {
  EXPECT_FALSE(read_incoming(json(R"({"type":"incoming","session":5})")).has_value());
  EXPECT_FALSE(read_incoming(json(R"({"type":"incoming"})")).has_value());
  EXPECT_FALSE(read_incoming(json(R"({"type":"ready","session":"a"})")).has_value());
  auto plain = read_incoming(json(R"({"type":"incoming","session":"abc"})"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, (RelayAnnouncement{"abc", {}}));
  // The name is passed on unchecked; the forwarding code checks it.
  auto odd = read_incoming(json(R"({"type":"incoming","session":"a.b","view":{"maxSide":320}})"));
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->session, "a.b");
  EXPECT_EQ(odd->limits.max_side, 320u);
}

TEST(RelayMessages, SessionNames) {
  EXPECT_TRUE(is_valid_session_name(std::string(64, 'a')));
  EXPECT_TRUE(is_valid_session_name("A-z_0-9"));
  for (const std::string& bad : {std::string(65, 'a'), std::string(), std::string("a.b"), std::string("a b"),
                                std::string("한글"), std::string("a/b"), std::string("a%2e"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_valid_session_name(bad)) << bad;
  }
}

TEST(RelayErrors, TextsAndCloseCodes) {
  EXPECT_EQ(relay_error_text(relay_error::Io{"broken pipe"}), "io: broken pipe");
  EXPECT_EQ(relay_error_text(relay_error::RelayClosed{4409}), "중계가 닫음 (4409)");
  EXPECT_EQ(relay_error_text(relay_error::TimedOut{}), "시간 초과");
  EXPECT_EQ(relay_error_text(relay_error::BadAddress{"호스트 없음"}), "받지 않는 주소: 호스트 없음");
  EXPECT_EQ(format_plain_ws_error("relay.example"), "암호화하지 않은 연결은 이 컴퓨터로만: relay.example");
  struct Case {
    std::optional<std::uint16_t> code;
    std::uint16_t expected;
  };
  const Case cases[] = {{std::nullopt, 1006}, {1000, 1000}, {1001, 1001}, {1008, 1008}, {1015, 1015},
                        {4409, 4409},         {3000, 3000}, {65535, 65535}};
  for (const auto& c : cases) {
    EXPECT_EQ(close_code(c.code), RelayError(relay_error::RelayClosed{c.expected})) << c.expected;
  }
}

TEST(RelayRegistration, SignedBytesAreThePrefixAndTheRawNonce) {
  proto::Bytes32 nonce;
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const auto bytes = register_signed_bytes(nonce);
  const std::string prefix = "orvane-relay-v1|register|";
  ASSERT_EQ(bytes.size(), prefix.size() + 32);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(prefix.size())), prefix);
  EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), bytes.begin() + static_cast<std::ptrdiff_t>(prefix.size())));
}

TEST(RelayRegistration, TheSignatureVerifiesWithTheCertificateKeyOverTheSignedBytes) {
  auto pc = generate_key_and_certificate();
  ASSERT_TRUE(pc.has_value());
  proto::Bytes32 nonce = proto::random_32();
  auto signature = sign_register_nonce(pc->private_key, nonce);
  ASSERT_TRUE(signature.has_value()) << signature.error();

  const unsigned char* p = pc->certificate.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(pc->certificate.size()));
  ASSERT_NE(cert, nullptr);
  auto verify = [&](const std::vector<std::uint8_t>& message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1 &&
                    EVP_DigestVerify(ctx, signature->data(), signature->size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  };
  EXPECT_TRUE(verify(register_signed_bytes(nonce)));
  // Neither the nonce's text form nor another nonce is what was signed.
  const std::string b64 = proto::encode_b64url(nonce);
  std::vector<std::uint8_t> text_form(std::string_view("orvane-relay-v1|register|").begin(),
                                      std::string_view("orvane-relay-v1|register|").end());
  text_form.insert(text_form.end(), b64.begin(), b64.end());
  EXPECT_FALSE(verify(text_form));
  nonce[0] ^= 1;
  EXPECT_FALSE(verify(register_signed_bytes(nonce)));
  X509_free(cert);
  // A DER ECDSA signature: a SEQUENCE.
  EXPECT_EQ(signature->front(), 0x30);
}

TEST(RelayRegistration, KeysThatCannotSign) {
  const proto::Bytes32 nonce{};
  auto garbage = sign_register_nonce(std::vector<std::uint8_t>{1, 2, 3}, nonce);
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().starts_with("인증서 키를 읽을 수 없습니다: ")) << garbage.error();
  auto empty = sign_register_nonce({}, nonce);
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().starts_with("인증서 키를 읽을 수 없습니다: ")) << empty.error();

  // A valid PKCS#8 key of another kind is refused too.
  EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_NE(ed, nullptr);
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(ed);
  unsigned char* der = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  std::vector<std::uint8_t> ed_key(der, der + len);
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  EVP_PKEY_free(ed);
  auto other = sign_register_nonce(ed_key, nonce);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "인증서 키를 읽을 수 없습니다: not an ECDSA P-256 key");
}

TEST(RelayRegistration, RegisterTextIsByteExact) {
  const std::vector<std::uint8_t> cert{0xFB, 0xFF, 0x01};
  proto::Bytes32 key;
  key.fill(0xFF);
  const std::vector<std::uint8_t> sig{0x30, 0x06};
  EXPECT_EQ(format_register_text(cert, key, sig),
            R"({"cert":"-_8B","relayKey":")" + proto::encode_b64url(key) + R"(","sig":"MAY","type":"register"})");
  EXPECT_EQ(relay_ping_text, R"({"type":"ping"})");
  EXPECT_EQ(relay_ping_text.size(), 15u);
}

TEST(RelaySupervisorRules, BackOff) {
  const std::vector<std::chrono::nanoseconds> list{2s, 5s, 15s, 30s};
  const std::chrono::nanoseconds expected[] = {2s, 5s, 15s, 30s, 30s, 30s};
  for (std::uint32_t n = 0; n < 6; ++n) EXPECT_EQ(relay_backoff(list, n), expected[n]) << n;
  EXPECT_EQ(relay_backoff({}, 0), 30s);
  EXPECT_EQ(relay_backoff({}, 9), 30s);
  const std::vector<std::chrono::nanoseconds> one{7s};
  EXPECT_EQ(relay_backoff(one, 100), 7s);
}

TEST(RelaySupervisorRules, DeadlinesSaturate) {
  const auto now = RelayClock::now();
  EXPECT_EQ(deadline_after(10s, now), now + 10s);
  EXPECT_EQ(deadline_after(0s, now), now);
  EXPECT_FALSE(deadline_after(std::chrono::nanoseconds::max(), now).has_value());
  EXPECT_FALSE(deadline_after(RelayClock::time_point::max() - now + 1ns, now).has_value());
  EXPECT_EQ(deadline_after(RelayClock::time_point::max() - now, now), RelayClock::time_point::max());
}

}  // namespace
}  // namespace orvane::core
