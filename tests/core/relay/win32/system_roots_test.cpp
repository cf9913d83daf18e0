// The Windows trust anchors of the relay's TLS client: the ROOT store copied into OpenSSL's store
// (under Wine the store is filled from the host's CA files).
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include "core/relay/relay_client.hpp"

namespace orvane::core {
namespace {

TEST(SystemRoots, TheRootStoreIsCopiedIntoTheTlsContext) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  auto added = add_system_roots(ctx);
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_GT(*added, 0u);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx));
  EXPECT_GE(static_cast<std::size_t>(sk_X509_OBJECT_num(objects)), *added);
  SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace orvane::core
