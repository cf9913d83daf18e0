// The relay client's context: its TLS settings and the lookup that runs on a pool of its own.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include "core/relay/relay_client.hpp"
#include "relay_fixture.hpp"

namespace orvane::core::relay_test {
namespace {

TEST(RelayClientContext, VerifiesThePeerWithTlsTwelveAtLeast) {
  auto system = make_system_relay_client();
  ASSERT_NE(system.tls, nullptr);
  SSL_CTX* ctx = system.tls->native_handle();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
  // Roots that cannot be added leave a context that trusts nothing, logged at DEBUG.
  log::Capture logs;
  auto none = make_relay_tls_context(
      [](SSL_CTX*) -> std::expected<std::size_t, std::string> { return std::unexpected(std::string("no roots")); });
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(logs.contains(log::Level::debug, relay_target, "중계 인증서 목록을 읽지 못했습니다: no roots"));
}

TEST(RelayClientContext, TheSystemLookupResolvesAddressLiteralsWithoutAskingAnyone) {
  auto v4 = system_lookup("127.0.0.1", 8080);
  ASSERT_TRUE(v4.has_value()) << v4.error();
  ASSERT_FALSE(v4->empty());
  EXPECT_EQ(v4->front(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 8080));
  auto v6 = system_lookup("::1", 443);
  ASSERT_TRUE(v6.has_value()) << v6.error();
  EXPECT_EQ(v6->front().address(), asio::ip::make_address("::1"));
}

class RelayLookup : public RelayFixture {};

TEST_F(RelayLookup, ALookupOnThePoolAnswersTheWaitingCaller) {
  auto resolve = resolver_on_pool(test_lookup);
  auto found = run(resolve("localhost", 9));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->front(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 9));
  EXPECT_EQ(run(resolve("nowhere.test", 9)), RelayLookupResult(std::unexpected(std::string("Host not found (test)"))));
}

}  // namespace
}  // namespace orvane::core::relay_test
