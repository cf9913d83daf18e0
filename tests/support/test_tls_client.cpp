#include "test_tls_client.hpp"

#include <openssl/sha.h>
#include <openssl/x509.h>

#include <functional>
#include <random>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>

namespace orvane::test {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

// Runs the context until `done` or the time-out; on time-out closes `socket` so the pending
// operation completes with an error, and drains it.
template <typename Socket>
bool run_until(asio::io_context& io, const bool& done, Socket& socket, std::chrono::milliseconds timeout) {
  io.restart();
  io.run_for(timeout);
  if (!done) {
    boost::system::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    return false;
  }
  return true;
}

std::expected<void, std::string> open_from(tcp::socket& socket, asio::io_context& io,
                                           const std::optional<asio::ip::address>& source,
                                           const asio::ip::address& server, std::uint16_t port,
                                           std::chrono::milliseconds timeout) {
  boost::system::error_code ec;
  const tcp::endpoint remote(server, port);
  socket.open(remote.protocol(), ec);
  if (!ec && source) socket.bind(tcp::endpoint(*source, 0), ec);
  if (ec) return std::unexpected("connect: " + ec.message());
  bool done = false;
  socket.async_connect(remote, [&](const boost::system::error_code& e) {
    ec = e;
    done = true;
  });
  if (!run_until(io, done, socket, timeout)) return std::unexpected(std::string("connect: timed out"));
  if (ec) return std::unexpected("connect: " + ec.message());
  return {};
}

}  // namespace

Fingerprint der_fingerprint(const std::string& der) {
  Fingerprint out{};
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), out.data());
  return out;
}

struct TestTlsClient::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  asio::ssl::stream<tcp::socket> stream{io, tls};
};

TestTlsClient::TestTlsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestTlsClient::TestTlsClient(TestTlsClient&&) noexcept = default;
TestTlsClient& TestTlsClient::operator=(TestTlsClient&&) noexcept = default;
TestTlsClient::~TestTlsClient() = default;

std::expected<TestTlsClient, std::string> TestTlsClient::connect(const Options& options) {
  auto impl = std::make_unique<Impl>();
  // The certificate is self-signed: trust comes from the pinned fingerprint, checked below.
  impl->tls.set_verify_mode(asio::ssl::verify_none);
  auto& socket = impl->stream.next_layer();
  if (auto opened = open_from(socket, impl->io, options.source, options.server, options.port, options.timeout);
      !opened) {
    return std::unexpected(opened.error());
  }
  boost::system::error_code ec;
  bool done = false;
  impl->stream.async_handshake(asio::ssl::stream_base::client, [&](const boost::system::error_code& e) {
    ec = e;
    done = true;
  });
  if (!run_until(impl->io, done, socket, options.timeout)) {
    return std::unexpected(std::string("handshake: timed out"));
  }
  if (ec) return std::unexpected("handshake: " + ec.message());

  std::unique_ptr<X509, X509Free> cert(SSL_get1_peer_certificate(impl->stream.native_handle()));
  if (!cert) return std::unexpected(std::string("handshake: no server certificate"));
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) return std::unexpected(std::string("handshake: certificate not encodable"));
  const std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  if (der_fingerprint(bytes) != options.fingerprint) return std::unexpected(std::string("fingerprint mismatch"));
  return TestTlsClient(std::move(impl));
}

bool TestTlsClient::wait_closed_by_server(std::chrono::milliseconds timeout) {
  std::array<char, 256> buffer{};
  bool done = false;
  bool closed = false;
  std::function<void()> read_more;
  read_more = [&] {
    impl_->stream.async_read_some(asio::buffer(buffer), [&](const boost::system::error_code& e, std::size_t) {
      if (e) {
        closed = true;
        done = true;
        return;
      }
      read_more();
    });
  };
  read_more();
  // A read ended by our own close after the time-out does not count.
  const bool in_time = run_until(impl_->io, done, impl_->stream.next_layer(), timeout);
  return in_time && closed;
}

struct IdleTcpConnection::Impl {
  asio::io_context io;
  tcp::socket socket{io};
};

IdleTcpConnection::IdleTcpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IdleTcpConnection::IdleTcpConnection(IdleTcpConnection&&) noexcept = default;
IdleTcpConnection& IdleTcpConnection::operator=(IdleTcpConnection&&) noexcept = default;
IdleTcpConnection::~IdleTcpConnection() = default;

std::expected<IdleTcpConnection, std::string> IdleTcpConnection::connect(const asio::ip::address& source,
                                                                         const asio::ip::address& server,
                                                                         std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  if (auto opened = open_from(impl->socket, impl->io, source, server, port, std::chrono::milliseconds(5000));
      !opened) {
    return std::unexpected(opened.error());
  }
  return IdleTcpConnection(std::move(impl));
}

bool IdleTcpConnection::wait_closed_by_server(std::chrono::milliseconds timeout) {
  std::array<char, 64> buffer{};
  bool done = false;
  impl_->socket.async_read_some(asio::buffer(buffer), [&](const boost::system::error_code&, std::size_t) {
    done = true;
  });
  return run_until(impl_->io, done, impl_->socket, timeout);
}

std::uint16_t free_port_run(std::size_t count) {
  asio::io_context io;
  std::random_device seed;
  std::mt19937 random(seed());
  // Below the ephemeral ranges of Linux (32768+) and Windows (49152+), so no client socket takes them.
  std::uniform_int_distribution<int> base_of(20000, 32000);
  const auto loopback = asio::ip::make_address("127.0.0.1");
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = base_of(random);
    bool all_free = true;
    for (std::size_t i = 0; i < count && all_free; ++i) {
      const auto port = static_cast<std::uint16_t>(base + static_cast<int>(i));
      boost::system::error_code ec;
      tcp::acceptor acceptor(io);
      acceptor.open(tcp::v4(), ec);
      if (!ec) acceptor.bind(tcp::endpoint(loopback, port), ec);
      asio::ip::udp::socket udp(io);
      if (!ec) udp.open(asio::ip::udp::v4(), ec);
      if (!ec) udp.bind(asio::ip::udp::endpoint(loopback, port), ec);
      all_free = !ec;
    }
    if (all_free) return static_cast<std::uint16_t>(base);
  }
  return 0;
}

}  // namespace orvane::test
