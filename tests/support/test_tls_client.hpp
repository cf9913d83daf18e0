#pragma once
// A phone's side of the TLS connection for tests, without the WebSocket (the test phone of
// test_phone.hpp, held after its TLS step): connects over TCP (optionally from a chosen loopback
// source address), runs the TLS client handshake and accepts the server only when the SHA-256 of
// its certificate equals the pinned fingerprint, as a paired phone does.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/tcp.hpp>

// The tests that connect to a fixed port find their ports here.
#include "support/free_ports.hpp"

namespace orvane::test {

using Fingerprint = std::array<std::uint8_t, 32>;

// SHA-256 of DER bytes, the form in which phones pin the PC certificate.
Fingerprint der_fingerprint(const std::string& der);

class TestTlsClient {
 public:
  struct Options {
    boost::asio::ip::address server = boost::asio::ip::make_address("127.0.0.1");
    std::uint16_t port = 0;
    Fingerprint fingerprint{};
    // Local address to connect from (127.0.0.2, 127.0.0.3, ...); none lets the system choose.
    std::optional<boost::asio::ip::address> source;
    std::chrono::milliseconds timeout{10000};
  };

  // Connects and completes the pinned handshake; the error text says which step failed
  // ("connect: ...", "handshake: ...", "fingerprint mismatch").
  static std::expected<TestTlsClient, std::string> connect(const Options& options);

  TestTlsClient(TestTlsClient&&) noexcept;
  TestTlsClient& operator=(TestTlsClient&&) noexcept;
  ~TestTlsClient();

  // Waits until the server ends the connection (close_notify, EOF or reset) or the time-out
  // passes; true when the server closed it.
  bool wait_closed_by_server(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  explicit TestTlsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A plain TCP connection that sends nothing (it holds a server's pre-authentication slot).
class IdleTcpConnection {
 public:
  static std::expected<IdleTcpConnection, std::string> connect(
      const boost::asio::ip::address& source, const boost::asio::ip::address& server, std::uint16_t port);
  IdleTcpConnection(IdleTcpConnection&&) noexcept;
  IdleTcpConnection& operator=(IdleTcpConnection&&) noexcept;
  ~IdleTcpConnection();

  // Waits until the server closes the connection or the time-out passes; true when it was closed.
  bool wait_closed_by_server(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  explicit IdleTcpConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::test
