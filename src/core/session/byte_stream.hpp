#pragma once
// The bytes below a phone session's TLS: an accepted TCP socket on the local network, or the
// session end of the relay's in-memory pipe. One type for both, so the TLS and WebSocket layers
// above it are compiled once (phone_connection.cpp) whatever carries the bytes.
//
//   ByteStream bytes(std::move(socket));      // anything with async_read_some/async_write_some
//   bytes.bind_executor(session_strand);      // what the layers above report as their executor
//   bytes.close();                            // ends every pending read and write with an error
//
// Reads and writes go to the first non-empty buffer of a sequence only, which is all a
// read_some/write_some promises. Completion handlers keep their executor and cancellation slot.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

namespace orvane::core {

class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  // The bottom of the layers: TLS asks its next layer for one.
  using lowest_layer_type = ByteStream;
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

  // Takes over `stream` (a TCP socket, a pipe end); its own executor is reported until
  // bind_executor says otherwise.
  template <class Stream>
    requires(!std::is_same_v<std::decay_t<Stream>, ByteStream>)
  explicit ByteStream(Stream stream)
      : executor_(stream.get_executor()), impl_(std::make_unique<Model<Stream>>(std::move(stream))) {}

  ByteStream(ByteStream&&) noexcept = default;
  ByteStream& operator=(ByteStream&&) noexcept = default;
  ~ByteStream() = default;

  executor_type get_executor() const noexcept { return executor_; }
  // Call before building the layers above: TLS takes the executor when it is made.
  void bind_executor(executor_type executor) { executor_ = std::move(executor); }

  lowest_layer_type& lowest_layer() noexcept { return *this; }
  const lowest_layer_type& lowest_layer() const noexcept { return *this; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer buffer) { impl_->read_some(buffer, Handler(std::move(handler))); },
        token, first_buffer<boost::asio::mutable_buffer>(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::const_buffer buffer) { impl_->write_some(buffer, Handler(std::move(handler))); },
        token, first_buffer<boost::asio::const_buffer>(buffers));
  }

  // Closes the stream below; pending operations complete with an error. Never fails.
  void close() { impl_->close(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void read_some(boost::asio::mutable_buffer buffer, Handler handler) = 0;
    virtual void write_some(boost::asio::const_buffer buffer, Handler handler) = 0;
    virtual void close() = 0;
  };

  template <class Stream>
  struct Model final : Concept {
    explicit Model(Stream s) : stream(std::move(s)) {}
    void read_some(boost::asio::mutable_buffer buffer, Handler handler) override {
      stream.async_read_some(buffer, std::move(handler));
    }
    void write_some(boost::asio::const_buffer buffer, Handler handler) override {
      stream.async_write_some(buffer, std::move(handler));
    }
    void close() override {
      if constexpr (requires(Stream& s, boost::system::error_code& ec) { s.close(ec); }) {
        boost::system::error_code ignored;
        // Cancelled first: under Wine a send still pending on a socket is not ended by closing the
        // socket, and once it is closed it can no longer be cancelled.
        if constexpr (requires(Stream& s, boost::system::error_code& ec) { s.cancel(ec); }) stream.cancel(ignored);
        stream.close(ignored);
      } else {
        stream.close();
      }
    }
    Stream stream;
  };

  template <class Buffer, class Buffers>
  static Buffer first_buffer(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      Buffer buffer(*it);
      if (buffer.size() != 0) return buffer;
    }
    return Buffer();
  }

  executor_type executor_;
  std::unique_ptr<Concept> impl_;
};

// How the WebSocket layer closes the bottom of the stack after a failure (found by
// argument-dependent lookup).
inline void beast_close_socket(ByteStream& stream) { stream.close(); }

// What the WebSocket close does with the stream below TLS once the close handshake and the TLS
// shutdown are over (found by argument-dependent lookup): it closes it.
inline void teardown(boost::beast::role_type, ByteStream& stream, boost::system::error_code& ec) {
  stream.close();
  ec = {};
}

template <class Handler>
void async_teardown(boost::beast::role_type, ByteStream& stream, Handler&& handler) {
  stream.close();
  auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
  boost::asio::post(executor, boost::asio::append(std::forward<Handler>(handler), boost::system::error_code{}));
}

}  // namespace orvane::core
