#include "core/relay/relay_client.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>

#include "core/async/oneshot.hpp"
#include "core/log/log.hpp"

namespace orvane::core {
namespace asio = boost::asio;
namespace {

// Never destroyed: a lookup cannot be interrupted, and joining a pool whose thread hangs in the
// system resolver would hold up the program's exit.
asio::thread_pool& lookup_pool() {
  static auto* pool = new asio::thread_pool(4);
  return *pool;
}

asio::awaitable<RelayLookupResult> look_up_on_pool(std::shared_ptr<const RelayLookup> lookup, std::string host,
                                                   std::uint16_t port) {
  auto [sender, receiver] = async::make_oneshot<RelayLookupResult>();
  auto wanted = std::make_shared<std::atomic<bool>>(true);
  // Whatever ends this wait (an answer, a deadline, a stop) marks the lookup as no longer wanted.
  struct Unwanted {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Unwanted() { flag->store(false); }
  } unwanted{wanted};
  asio::post(lookup_pool(), [lookup, host = std::move(host), port, wanted, sender = std::move(sender)]() mutable {
    if (!wanted->load()) return;
    (void)sender.send((*lookup)(host, port));
  });
  auto answer = co_await receiver.receive();
  if (!answer) co_return std::unexpected(std::string("lookup ended without an answer"));
  co_return std::move(*answer);
}

}  // namespace

RelayLookupResult system_lookup(const std::string& host, std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, std::to_string(port), asio::ip::tcp::resolver::numeric_service, ec);
  if (ec) return std::unexpected(ec.message());
  RelayEndpoints out;
  for (const auto& entry : results) out.push_back(entry.endpoint());
  return out;
}

RelayResolver resolver_on_pool(RelayLookup lookup) {
  auto shared = std::make_shared<const RelayLookup>(std::move(lookup));
  return [shared](std::string host, std::uint16_t port) { return look_up_on_pool(shared, std::move(host), port); };
}

std::shared_ptr<asio::ssl::context> make_relay_tls_context(const RelayRoots& roots) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  // Set here rather than left to a configuration file: the static Windows OpenSSL reads none.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (auto added = roots(ctx); !added) {
    log::debug(log::target::relay, "중계 인증서 목록을 읽지 못했습니다: " + added.error());
  }
  return context;
}

RelayClient make_system_relay_client() {
  return RelayClient{make_relay_tls_context(add_system_roots), resolver_on_pool(system_lookup)};
}

}  // namespace orvane::core
