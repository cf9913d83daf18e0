#include "test_tls_client.hpp"

#include <openssl/sha.h>

#include <boost/asio/io_context.hpp>

#include "support/test_phone.hpp"

namespace orvane::test {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Fingerprint der_fingerprint(const std::string& der) {
  Fingerprint out{};
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), out.data());
  return out;
}

// Both are the test phone held at an early stage.
struct TestTlsClient::Impl {
  TestPhone phone;
};

TestTlsClient::TestTlsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestTlsClient::TestTlsClient(TestTlsClient&&) noexcept = default;
TestTlsClient& TestTlsClient::operator=(TestTlsClient&&) noexcept = default;
TestTlsClient::~TestTlsClient() = default;

std::expected<TestTlsClient, std::string> TestTlsClient::connect(const Options& options) {
  PhoneOptions phone;
  phone.address = options.server;
  phone.port = options.port;
  phone.fingerprint = options.fingerprint;
  phone.source = options.source;
  phone.stage = PhoneStage::Tls;
  phone.connect_timeout = options.timeout;
  auto connected = TestPhone::connect(phone);
  if (!connected) {
    // This client's callers know the TLS step as the handshake.
    std::string error = connected.error();
    if (error.starts_with("tls: ")) error = "handshake: " + error.substr(5);
    return std::unexpected(std::move(error));
  }
  return TestTlsClient(std::make_unique<Impl>(Impl{std::move(*connected)}));
}

bool TestTlsClient::wait_closed_by_server(std::chrono::milliseconds timeout) {
  return impl_->phone.wait_closed_by_server(timeout);
}

struct IdleTcpConnection::Impl {
  TestPhone phone;
};

IdleTcpConnection::IdleTcpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IdleTcpConnection::IdleTcpConnection(IdleTcpConnection&&) noexcept = default;
IdleTcpConnection& IdleTcpConnection::operator=(IdleTcpConnection&&) noexcept = default;
IdleTcpConnection::~IdleTcpConnection() = default;

std::expected<IdleTcpConnection, std::string> IdleTcpConnection::connect(const asio::ip::address& source,
                                                                         const asio::ip::address& server,
                                                                         std::uint16_t port) {
  PhoneOptions phone;
  phone.address = server;
  phone.port = port;
  phone.source = source;
  phone.stage = PhoneStage::Tcp;
  phone.connect_timeout = std::chrono::milliseconds(10000);
  auto connected = TestPhone::connect(phone);
  if (!connected) return std::unexpected(connected.error());
  return IdleTcpConnection(std::make_unique<Impl>(Impl{std::move(*connected)}));
}

bool IdleTcpConnection::wait_closed_by_server(std::chrono::milliseconds timeout) {
  return impl_->phone.wait_closed_by_server(timeout);
}

}  // namespace orvane::test
