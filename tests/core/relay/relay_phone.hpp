#pragma once
// A phone at the test relay for the relay tests: TCP to the relay's phone port, then TLS with the
// PC through the relay, accepted only with the PC's own certificate.

#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/x509.h>

namespace orvane::core::relay_test {

namespace asio = boost::asio;

class Phone {
 public:
  Phone(asio::io_context& io, std::string certificate)
      : strand_(asio::make_strand(io.get_executor())),
        context_(asio::ssl::context::tls_client),
        stream_(strand_, context_),
        certificate_(std::move(certificate)) {}

  // Both run on the phone's strand, whatever executor awaits them: the TLS stream's reads and
  // writes must not run at once on two threads.
  asio::awaitable<std::string> connect(std::uint16_t port) {
    co_return co_await asio::co_spawn(strand_, connect_here(port), asio::use_awaitable);
  }
  asio::awaitable<std::string> echo(std::string payload) {
    co_return co_await asio::co_spawn(strand_, echo_here(std::move(payload)), asio::use_awaitable);
  }
  // Writes only; the failure text, empty when all went out.
  asio::awaitable<std::string> send(std::string payload) {
    co_return co_await asio::co_spawn(strand_, send_here(std::move(payload)), asio::use_awaitable);
  }

 private:
  asio::awaitable<std::string> connect_here(std::uint16_t port) {
    auto [ec] = co_await stream_.next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port},
                                                           asio::as_tuple(asio::use_awaitable));
    if (ec) co_return "connect: " + ec.message();
    auto [hec] = co_await stream_.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return "handshake: " + hec.message();
    X509* peer = SSL_get1_peer_certificate(stream_.native_handle());
    std::string der;
    if (peer != nullptr) {
      unsigned char* out = nullptr;
      const int len = i2d_X509(peer, &out);
      if (len > 0) der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
      OPENSSL_free(out);
      X509_free(peer);
    }
    co_return der == certificate_ ? std::string() : std::string("not the PC's certificate");
  }

  asio::awaitable<std::string> send_here(std::string payload) {
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(payload), asio::as_tuple(asio::use_awaitable));
    co_return ec ? "write: " + ec.message() : std::string();
  }

  asio::awaitable<std::string> echo_here(std::string payload) {
    std::string back(payload.size(), '\0');
    auto writing = [&]() -> asio::awaitable<void> {
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(payload), asio::as_tuple(asio::use_awaitable));
      if (ec) last_error = "write: " + ec.message() + " after " + std::to_string(n);
    };
    auto reading = [&]() -> asio::awaitable<void> {
      auto [ec, n] = co_await asio::async_read(stream_, asio::buffer(back), asio::as_tuple(asio::use_awaitable));
      if (ec) last_error = "read: " + ec.message() + " after " + std::to_string(n);
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (writing() && reading());
    co_return back;
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::ssl::context context_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  std::string certificate_;

 public:
  // The last failure of echo(), for the test's message.
  std::string last_error;

  // Between calls only: no operation of the phone may be running.
  void close() {
    boost::system::error_code ignored;
    stream_.next_layer().close(ignored);
  }
};

}  // namespace orvane::core::relay_test
