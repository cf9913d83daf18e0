#pragma once
// A bare TLS WebSocket server that writes back every text and binary message it reads, with the
// PC's TLS configuration, the session's message limit (131,072 bytes), TCP_NODELAY and no
// compression: the baseline the benchmarks set the service beside, and a peer for the test
// phone's own tests. It runs on the executor it is given; the caller owns the threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

#include "core/identity/certificate.hpp"
#include "support/test_tls_client.hpp"

namespace orvane::test {

// A fresh PC key and certificate, with the certificate's fingerprint.
struct TestIdentity {
  core::KeyAndCertificate keys;
  Fingerprint fingerprint{};
};
TestIdentity make_test_identity();

class TlsEchoServer {
 public:
  // Listens on `address` at `port` (0: any free port) with the certificate and key (DER).
  static std::expected<std::unique_ptr<TlsEchoServer>, std::string> start(
      const boost::asio::any_io_executor& executor, std::span<const std::uint8_t> certificate_der,
      std::span<const std::uint8_t> private_key_der,
      const boost::asio::ip::address& address = boost::asio::ip::make_address("127.0.0.1"), std::uint16_t port = 0);

  // Stops (see stop()).
  ~TlsEchoServer();
  TlsEchoServer(const TlsEchoServer&) = delete;
  TlsEchoServer& operator=(const TlsEchoServer&) = delete;

  std::uint16_t port() const;
  // Connections whose WebSocket handshake completed, and messages read to be written back, so
  // far (a message is counted before its echo is sent).
  std::size_t connections() const;
  std::size_t messages_echoed() const;

  // Closes the listener and every connection, and waits (at most 5 s) until their tasks ended.
  // The executor's threads must still run.
  void stop();

  struct State;

 private:
  explicit TlsEchoServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace orvane::test
