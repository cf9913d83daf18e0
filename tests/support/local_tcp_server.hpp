#pragma once
// A local TCP server on 127.0.0.1 that stands in for the PC's Remote Desktop port in tests and
// benchmarks. It runs an io_context on a thread of its own; every query is thread-safe and every
// wait is bounded.
//
//   auto server = LocalTcpServer::start(LocalTcpServer::Mode::record);
//   ... the service tunnels a phone to server->port() ...
//   EXPECT_TRUE(server->wait_received(5)); EXPECT_EQ(server->received(), "hello");
//
// Modes:
//   echo          reads up to 64 KiB and writes each read back whole before the next (TCP_NODELAY)
//   record        keeps what it reads; writes only what send() gives it
//   slow_reader   as record, with a small SO_RCVBUF and paced reads until resume()
//   flood         writes a seeded byte stream (flood_byte) as fast as the connection takes it, and
//                 keeps what it reads
//   never_accept  listens with a full backlog and accepts nothing, so a connect hangs
// Close on cue: close_connections() ends every accepted connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::test {

class LocalTcpServer {
 public:
  enum class Mode { echo, record, slow_reader, flood, never_accept };

  struct Options {
    // slow_reader: the receive buffer and the pace: `chunk` bytes every `pause` (at most about
    // 80 KB/s). The buffer stays above the loopback segment size, so that the peer learns of
    // the room the reads make.
    int receive_buffer = 256 * 1024;
    std::size_t chunk = 4096;
    std::chrono::milliseconds pause{50};
  };

  static std::unique_ptr<LocalTcpServer> start(Mode mode);
  static std::unique_ptr<LocalTcpServer> start(Mode mode, Options options);
  ~LocalTcpServer();
  LocalTcpServer(const LocalTcpServer&) = delete;
  LocalTcpServer& operator=(const LocalTcpServer&) = delete;

  std::uint16_t port() const;
  // Connections accepted so far.
  std::size_t accepted() const;
  // Everything read so far, of every connection in order.
  std::string received() const;
  std::size_t received_size() const;
  // Waits until at least `size` bytes were read.
  bool wait_received(std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `count` connections were accepted.
  bool wait_accepted(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `count` accepted connections have ended from the other side (end of stream or error).
  bool wait_peer_closed(std::size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::size_t peer_closed() const;

  // Writes `bytes` to the newest connection (record and slow_reader modes).
  void send(std::string_view bytes);
  // Ends every accepted connection (a FIN).
  void close_connections();
  // slow_reader: reads at full speed from now on.
  void resume();
  // flood: bytes written so far.
  std::uint64_t flooded() const;
  // Waits until the flood's writes have made no progress for `quiet` (a stalled peer).
  bool wait_flood_stalled(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  explicit LocalTcpServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Byte `index` of the flood stream.
inline std::uint8_t flood_byte(std::uint64_t index) {
  return static_cast<std::uint8_t>((index * 2654435761u) >> 13);
}

// A loopback port on which nothing listens (bound and closed again just now).
std::uint16_t unused_local_port();

}  // namespace orvane::test
