#pragma once
// A phone for tests: a TLS WebSocket client as a paired phone runs it. It connects over TCP to
// any endpoint (the PC, or a relay that forwards the phone's bytes to it: TLS and WebSocket then
// run end to end), accepts the server only when the SHA-256 of its certificate equals the pinned
// fingerprint, and then sends and receives protocol messages and binary frames. It can also
// misbehave on purpose: stop after the TCP or TLS step, send raw bytes or frames, fragment a text,
// drop the connection without a close, or simply stop reading.
//
// The API is synchronous and every call is bounded: the phone runs its own io_context on a thread
// of its own, and each call waits for its result at most for its time-out, then reports the
// failure. An operation that timed out goes on in the background; the next call of the same kind
// (send or receive) waits for it first. The phone reads only while a receive call (or a wait for a
// pong or for the end) asks it to, so a phone that makes no such call reads nothing, apart from
// the one message a timed-out receive may still be reading.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "proto/message.hpp"
#include "support/seed_phone.hpp"
#include "support/test_tls_client.hpp"

namespace orvane::test {

// How far connect() takes the connection.
enum class PhoneStage { Tcp, Tls, WebSocket };

struct PhoneOptions {
  // Where to connect: the PC itself, or anything that forwards the bytes to it.
  boost::asio::ip::address address = boost::asio::ip::make_address("127.0.0.1");
  std::uint16_t port = 0;
  // Local address to connect from (127.0.0.2, ...); none lets the system choose.
  std::optional<boost::asio::ip::address> source;
  // What to pin: the SHA-256 of the PC certificate's DER bytes.
  Fingerprint fingerprint{};
  // The upgrade request's "Host" (empty: "<address>:<port>") and target.
  std::string host;
  std::string target = "/";
  // Stop after this step (a phone stalled in the handshakes).
  PhoneStage stage = PhoneStage::WebSocket;
  // Bounds connect() as a whole, and the close handshake.
  std::chrono::milliseconds connect_timeout{10000};
  // Bound of every other call that is given no time-out of its own.
  std::chrono::milliseconds timeout{10000};
  // The largest message the phone accepts.
  std::size_t read_message_max = 16 * 1024 * 1024;
  // SO_RCVBUF and SO_SNDBUF set before connecting (0: the system's), so that back-pressure
  // builds up after little data.
  int receive_buffer = 0;
  int send_buffer = 0;
};

// The next thing the server sent, as the phone read it.
struct Incoming {
  enum class Kind {
    Text,      // data: the text
    Binary,    // data: the bytes
    Close,     // a close frame; code: its status code, none when it carried none; data: reason
    Ended,     // the connection ended without a close frame; data: how ("end of stream", ...)
    TimedOut,  // nothing within the time-out
  };
  Kind kind = Kind::TimedOut;
  std::string data;
  std::optional<std::uint16_t> code;

  bool is_text() const { return kind == Kind::Text; }
  bool is_binary() const { return kind == Kind::Binary; }
  // A close frame or the end of the connection.
  bool is_end() const { return kind == Kind::Close || kind == Kind::Ended; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
  }
  friend bool operator==(const Incoming&, const Incoming&) = default;
};

// One line for test output and comparisons: "text {...}", "binary 12 bytes", "close 1000",
// "close without code", "close 4000 \"reason\"", "ended: end of stream", "timed out".
std::string describe(const Incoming& item);
void PrintTo(const Incoming& item, std::ostream* out);

// Raw WebSocket opcodes, for frames written by hand.
namespace opcode {
inline constexpr std::uint8_t continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA;
}

// One client frame as bytes on the wire: masked (as a client must) unless `masked` is false.
std::string raw_frame(std::uint8_t opcode, std::string_view payload, bool fin = true, bool masked = true);

class TestPhone {
 public:
  using Result = std::expected<void, std::string>;
  using Timeout = std::optional<std::chrono::milliseconds>;

  // Connects and runs the handshakes up to `options.stage`. The error text names the step that
  // failed: "connect: ...", "tls: ...", "fingerprint mismatch", "websocket: ...", each ending in
  // "timed out" when connect_timeout passed first.
  static std::expected<TestPhone, std::string> connect(const PhoneOptions& options);

  TestPhone(TestPhone&&) noexcept;
  TestPhone& operator=(TestPhone&&) noexcept;
  // Drops the connection without a close frame.
  ~TestPhone();

  PhoneStage stage() const;
  // Runs the remaining handshakes of a phone held at an earlier stage, up to `stage`.
  Result finish_handshake(PhoneStage stage = PhoneStage::WebSocket);
  boost::asio::ip::tcp::endpoint local_endpoint() const;
  // Time the phone's own thread spent from the start of the TCP connect to the end of the last
  // handshake run (connect() and finish_handshake() together): a handshake's cost without the
  // hand-offs between threads.
  std::chrono::nanoseconds handshake_time() const;

  // --- Sending (stage WebSocket) ---
  Result send_text(std::string_view text, Timeout timeout = {});
  Result send(const proto::Message& message, Timeout timeout = {});
  Result send_binary(std::span<const std::uint8_t> bytes, Timeout timeout = {});
  Result send_binary(std::string_view bytes, Timeout timeout = {});
  // One text message in frames of at most `frame_bytes` bytes (continuation frames after the first).
  Result send_fragmented_text(std::string_view text, std::size_t frame_bytes, Timeout timeout = {});
  Result send_ping(std::string_view payload = {}, Timeout timeout = {});
  Result send_pong(std::string_view payload = {}, Timeout timeout = {});
  // Bytes straight into the stream below the WebSocket: TLS records at stages Tls and WebSocket,
  // the TCP connection at stage Tcp. Use raw_frame() for hand-made frames.
  Result send_raw(std::string_view bytes, Timeout timeout = {});
  // The close handshake: a close frame with `code` (none: without a status code), then waits
  // for the server's close frame and the end of the connection (connect_timeout).
  Result close(std::optional<std::uint16_t> code = std::nullopt);
  // Ends the connection without a close frame: closes the TCP connection (FIN).
  void drop();
  // Ends it abortively: a TCP reset, as when the phone vanishes from the network.
  void reset();

  // --- Receiving (stage WebSocket) ---
  // The next message, close frame or end; TimedOut when nothing came within the time-out. After
  // a Close or Ended item every further call gives Ended "connection already ended".
  Incoming receive(Timeout timeout = {});
  // The next item, decoded as a message; the error describes what came instead.
  std::expected<proto::Message, std::string> receive_message(Timeout timeout = {});
  // The next message, which must be a T.
  template <class T>
  std::expected<T, std::string> expect(Timeout timeout = {}) {
    auto message = receive_message(timeout);
    if (!message) return std::unexpected(message.error());
    if (auto* wanted = std::get_if<T>(&*message)) return std::move(*wanted);
    return std::unexpected("expected " + std::string(proto::message_tag(proto::Message(T{}))) + ", got text " +
                           proto::encode_message(*message));
  }
  // The next item, which must be a close frame: its code (none: it carried none).
  std::expected<std::optional<std::uint16_t>, std::string> expect_close(Timeout timeout = {});
  // Every item up to and including the first Close or Ended item, or up to a TimedOut item when
  // the time-out passed first.
  std::vector<Incoming> receive_until_end(Timeout timeout = {});
  // Reads until a pong comes (the messages read meanwhile stay for receive()): its payload.
  std::expected<std::string, std::string> wait_pong(Timeout timeout = {});
  // Pings the server and waits for its pong with the same payload.
  Result ping(std::string_view payload = "orvane", Timeout timeout = {});
  // Whether the server ended the connection (at any stage) within the time-out; messages
  // arriving meanwhile are read and discarded.
  bool wait_closed_by_server(Timeout timeout = {});

  // --- The protocol's first step ---
  // Sends hello {id, proto 1, deviceId, token} and waits for the welcome.
  std::expected<proto::Welcome, std::string> hello(const PhoneCredentials& phone, std::uint64_t id = 1,
                                                   Timeout timeout = {});

  // The phone's io_context (one thread), for async work in benchmarks: see test_phone_stream.hpp.
  boost::asio::any_io_executor executor() const;

  // For test_phone_stream.hpp.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit TestPhone(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Options for a phone that connects to the PC's port on 127.0.0.1, pinned to `fingerprint`.
PhoneOptions phone_to(std::uint16_t port, const Fingerprint& fingerprint);

}  // namespace orvane::test
