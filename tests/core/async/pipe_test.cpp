#include "core/async/pipe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/io_run.hpp"
#include "support/test_ca.hpp"

namespace orvane::core::async {
namespace {

namespace ssl = asio::ssl;
using boost::system::error_code;

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> out(n);
  std::mt19937 rng(seed);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The result of one operation started with a plain callback; empty while it waits.
struct Outcome {
  std::optional<error_code> ec;
  std::size_t n = 0;
};

template <class Op>
std::shared_ptr<Outcome> start(asio::io_context& io, Op op, asio::cancellation_slot slot = {}) {
  auto out = std::make_shared<Outcome>();
  op(asio::bind_cancellation_slot(slot, asio::bind_executor(io, [out](error_code ec, std::size_t n) {
       out->ec = ec;
       out->n = n;
     })));
  return out;
}

void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

TEST(Pipe, BytesArriveInOrderWhateverTheChunkSizes) {
  struct Case {
    std::size_t capacity, write_chunk, read_chunk, total;
  };
  const Case cases[] = {
      {65'536, 32'768, 32'768, 1 << 20}, {65'536, 1, 7, 20'000}, {65'536, 70'000, 1'000, 300'000},
      {10, 3, 4, 1'000},                 {1, 5, 5, 64},          {65'536, 4'096, 65'536, 1 << 20},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto [a, b] = make_pipe(io.get_executor(), c.capacity);
    const auto sent = pattern(c.total);
    std::vector<std::uint8_t> received;
    asio::co_spawn(
        io,
        [&, &a = a]() -> asio::awaitable<void> {
          for (std::size_t off = 0; off < sent.size();) {
            const std::size_t len = std::min(c.write_chunk, sent.size() - off);
            off += co_await asio::async_write(a, asio::buffer(sent.data() + off, len), asio::use_awaitable);
          }
          a.shutdown_send();
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&, &b = b]() -> asio::awaitable<void> {
          std::vector<std::uint8_t> buf(c.read_chunk);
          for (;;) {
            auto [ec, n] = co_await b.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
            received.insert(received.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            if (ec) {
              EXPECT_EQ(ec, asio::error::eof);
              co_return;
            }
            EXPECT_LE(n, c.read_chunk);
          }
        },
        asio::detached);
    io.run();
    EXPECT_EQ(received, sent) << "capacity " << c.capacity << " write " << c.write_chunk << " read " << c.read_chunk;
  }
}

TEST(Pipe, AWriterWaitsWhileItsDirectionIsFullAndGoesOnWhenTheReaderMakesRoom) {
  asio::io_context io;
  auto [a, b] = make_pipe(io.get_executor());
  const auto bytes = pattern(70'000);

  auto first = start(io, [&](auto h) { a.async_write_some(asio::buffer(bytes), std::move(h)); });
  settle(io);
  ASSERT_TRUE(first->ec.has_value());
  EXPECT_FALSE(*first->ec);
  EXPECT_EQ(first->n, pipe_capacity);  // as much as fits, no more

  auto second = start(io, [&](auto h) { a.async_write_some(asio::buffer(bytes.data() + pipe_capacity, 4'464), std::move(h)); });
  settle(io);
  EXPECT_FALSE(second->ec.has_value()) << "a full direction must hold the writer back";

  std::vector<std::uint8_t> out(1'000);
  auto read = start(io, [&](auto h) { b.async_read_some(asio::buffer(out), std::move(h)); });
  settle(io);
  ASSERT_TRUE(read->ec.has_value());
  EXPECT_EQ(read->n, 1'000u);
  ASSERT_TRUE(second->ec.has_value()) << "room made by the reader lets the writer go on";
  EXPECT_FALSE(*second->ec);
  EXPECT_EQ(second->n, 1'000u);  // only the room there was

  // The other direction is independent of the full one.
  std::vector<std::uint8_t> back{1, 2, 3};
  auto reverse = start(io, [&](auto h) { b.async_write_some(asio::buffer(back), std::move(h)); });
  settle(io);
  ASSERT_TRUE(reverse->ec.has_value());
  EXPECT_EQ(reverse->n, 3u);
}

TEST(Pipe, BytesWrittenBeforeTheWriterEndsAreReadBeforeTheEndOfStream) {
  struct Case {
    const char* name;
    void (*end)(std::optional<PipeEnd>&);
  };
  const Case cases[] = {
      {"shutdown_send", [](std::optional<PipeEnd>& e) { e->shutdown_send(); }},
      {"close", [](std::optional<PipeEnd>& e) { e->close(); }},
      {"destroyed", [](std::optional<PipeEnd>& e) { e.reset(); }},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto [a0, b] = make_pipe(io.get_executor());
    std::optional<PipeEnd> a(std::move(a0));
    const auto bytes = pattern(1'500);
    auto wrote = start(io, [&](auto h) { a->async_write_some(asio::buffer(bytes), std::move(h)); });
    settle(io);
    ASSERT_EQ(wrote->n, bytes.size()) << c.name;
    c.end(a);

    std::vector<std::uint8_t> out(1'000);
    auto r1 = start(io, [&](auto h) { b.async_read_some(asio::buffer(out), std::move(h)); });
    settle(io);
    EXPECT_EQ(r1->ec, error_code{}) << c.name;
    EXPECT_EQ(r1->n, 1'000u) << c.name;
    auto r2 = start(io, [&](auto h) { b.async_read_some(asio::buffer(out), std::move(h)); });
    settle(io);
    EXPECT_EQ(r2->ec, error_code{}) << c.name;
    EXPECT_EQ(r2->n, 500u) << c.name;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 500, bytes.begin() + 1'000)) << c.name;
    auto r3 = start(io, [&](auto h) { b.async_read_some(asio::buffer(out), std::move(h)); });
    settle(io);
    EXPECT_EQ(r3->ec, asio::error::eof) << c.name;
  }
}

TEST(Pipe, AWaitingReaderSeesTheEndOfStreamAndWritesTowardsAClosedEndFail) {
  asio::io_context io;
  auto [a, b] = make_pipe(io.get_executor(), 16);
  std::vector<std::uint8_t> out(8);
  auto waiting = start(io, [&](auto h) { b.async_read_some(asio::buffer(out), std::move(h)); });
  settle(io);
  EXPECT_FALSE(waiting->ec.has_value());

  // b's waiting writer (full direction) fails once a is closed; so does every later write.
  const auto bytes = pattern(40);
  auto fill = start(io, [&](auto h) { b.async_write_some(asio::buffer(bytes), std::move(h)); });
  settle(io);
  EXPECT_EQ(fill->n, 16u);
  auto parked = start(io, [&](auto h) { b.async_write_some(asio::buffer(bytes.data() + 16, 24), std::move(h)); });
  settle(io);
  EXPECT_FALSE(parked->ec.has_value());

  a.close();
  settle(io);
  EXPECT_EQ(waiting->ec, asio::error::eof);
  EXPECT_EQ(parked->ec, asio::error::broken_pipe);
  EXPECT_EQ(parked->n, 0u);
  auto later = start(io, [&](auto h) { b.async_write_some(asio::buffer(bytes), std::move(h)); });
  settle(io);
  EXPECT_EQ(later->ec, asio::error::broken_pipe);

  // The closed end itself refuses both operations.
  auto own = start(io, [&](auto h) { a.async_read_some(asio::buffer(out), std::move(h)); });
  settle(io);
  EXPECT_EQ(own->ec, asio::error::bad_descriptor);
  EXPECT_FALSE(a.is_open());
  EXPECT_TRUE(b.is_open());
}

TEST(Pipe, ClosingAnEndAbortsItsOwnWaitingOperations) {
  asio::io_context io;
  auto [a, b] = make_pipe(io.get_executor(), 4);
  std::vector<std::uint8_t> out(8);
  const auto bytes = pattern(8);
  auto read = start(io, [&](auto h) { a.async_read_some(asio::buffer(out), std::move(h)); });
  auto fill = start(io, [&](auto h) { a.async_write_some(asio::buffer(bytes), std::move(h)); });
  settle(io);
  auto write = start(io, [&](auto h) { a.async_write_some(asio::buffer(bytes), std::move(h)); });
  settle(io);
  EXPECT_FALSE(read->ec.has_value());
  EXPECT_FALSE(write->ec.has_value());
  a.close();
  settle(io);
  EXPECT_EQ(read->ec, asio::error::operation_aborted);
  EXPECT_EQ(write->ec, asio::error::operation_aborted);
  // What a wrote before its close is still read by b.
  auto got = start(io, [&](auto h) { b.async_read_some(asio::buffer(out), std::move(h)); });
  settle(io);
  EXPECT_EQ(got->n, 4u);
}

TEST(Pipe, ACancelledOperationTransfersNothing) {
  asio::io_context io;
  auto [a, b] = make_pipe(io.get_executor(), 8);
  std::vector<std::uint8_t> out(8);

  // A cancelled read takes nothing: the bytes written afterwards go to the next read.
  asio::cancellation_signal cancel_read;
  auto read = start(io, [&](auto h) { b.async_read_some(asio::buffer(out), std::move(h)); }, cancel_read.slot());
  settle(io);
  cancel_read.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_EQ(read->ec, asio::error::operation_aborted);
  const std::vector<std::uint8_t> first{1, 2, 3, 4, 5, 6, 7, 8};
  auto fill = start(io, [&](auto h) { a.async_write_some(asio::buffer(first), std::move(h)); });
  settle(io);
  EXPECT_EQ(fill->n, 8u);

  // A cancelled write adds nothing: after a full read the direction holds only what came before.
  const std::vector<std::uint8_t> second{9, 9, 9};
  asio::cancellation_signal cancel_write;
  auto write = start(io, [&](auto h) { a.async_write_some(asio::buffer(second), std::move(h)); }, cancel_write.slot());
  settle(io);
  EXPECT_FALSE(write->ec.has_value());
  cancel_write.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_EQ(write->ec, asio::error::operation_aborted);
  EXPECT_EQ(write->n, 0u);

  auto got = start(io, [&](auto h) { b.async_read_some(asio::buffer(out), std::move(h)); });
  settle(io);
  EXPECT_EQ(got->n, 8u);
  EXPECT_EQ(out, first);
  a.shutdown_send();
  auto end = start(io, [&](auto h) { b.async_read_some(asio::buffer(out), std::move(h)); });
  settle(io);
  EXPECT_EQ(end->ec, asio::error::eof);
}

TEST(Pipe, BothDirectionsAtOnceFromSeveralThreads) {
  asio::io_context io;
  auto [a, b] = make_pipe(io.get_executor(), 1'000);
  const auto to_b = pattern(2 << 20, 7);
  const auto to_a = pattern(2 << 20, 8);
  std::vector<std::uint8_t> got_a, got_b;

  auto pump = [](PipeEnd& end, const std::vector<std::uint8_t>& send,
                 std::vector<std::uint8_t>& receive) -> asio::awaitable<void> {
    auto writer = [&]() -> asio::awaitable<void> {
      std::mt19937 rng(3);
      for (std::size_t off = 0; off < send.size();) {
        const std::size_t len = std::min<std::size_t>(1 + rng() % 3'000, send.size() - off);
        off += co_await end.async_write_some(asio::buffer(send.data() + off, len), asio::use_awaitable);
      }
      end.shutdown_send();
    };
    auto reader = [&]() -> asio::awaitable<void> {
      std::vector<std::uint8_t> buf(1'777);
      for (;;) {
        auto [ec, n] = co_await end.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        receive.insert(receive.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (ec) co_return;
      }
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (writer() && reader());
  };
  // Each end on a strand of its own, the io_context on four threads.
  auto sa = asio::make_strand(io);
  auto sb = asio::make_strand(io);
  asio::co_spawn(sa, pump(a, to_b, got_a), asio::detached);
  asio::co_spawn(sb, pump(b, to_a, got_b), asio::detached);
  test::run_threads(io, 4);
  EXPECT_EQ(got_a, to_a);
  EXPECT_EQ(got_b, to_b);
}

// The session runs TLS, then WebSocket, on a pipe end exactly as on a TCP socket.
TEST(Pipe, AnEndCarriesATlsHandshakeAndAWebSocketOnTopOfIt) {
  test::TestCa ca;
  auto issued = ca.issue({"localhost"}, {});
  auto server_ctx = ca.server_context(issued);
  ssl::context client_ctx(ssl::context::tls_client);
  ASSERT_TRUE(ca.add_as_root(client_ctx.native_handle()));
  client_ctx.set_verify_mode(ssl::verify_peer);

  asio::io_context io;
  auto [a, b] = make_pipe(io.get_executor());
  namespace ws = boost::beast::websocket;
  ws::stream<ssl::stream<PipeEnd>> server(std::move(a), *server_ctx);
  ws::stream<ssl::stream<PipeEnd>> client(std::move(b), client_ctx);
  client.next_layer().set_verify_callback(ssl::host_name_verification("localhost"));
  SSL_set_tlsext_host_name(client.next_layer().native_handle(), "localhost");

  std::string server_got, client_got;
  error_code server_end, client_end;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await server.next_layer().async_handshake(ssl::stream_base::server, asio::use_awaitable);
        co_await server.async_accept(asio::use_awaitable);
        boost::beast::flat_buffer buf;
        co_await server.async_read(buf, asio::use_awaitable);
        server_got = boost::beast::buffers_to_string(buf.data());
        co_await server.async_write(asio::buffer(std::string("welcome")), asio::use_awaitable);
        buf.clear();
        auto [ec, n] = co_await server.async_read(buf, asio::as_tuple(asio::use_awaitable));
        (void)n;
        server_end = ec;
      },
      [](std::exception_ptr e) { EXPECT_FALSE(e) << "server side failed"; });
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await client.next_layer().async_handshake(ssl::stream_base::client, asio::use_awaitable);
        co_await client.async_handshake("localhost", "/", asio::use_awaitable);
        co_await client.async_write(asio::buffer(std::string("hello")), asio::use_awaitable);
        boost::beast::flat_buffer buf;
        co_await client.async_read(buf, asio::use_awaitable);
        client_got = boost::beast::buffers_to_string(buf.data());
        auto [ec] = co_await client.async_close(ws::close_code::normal, asio::as_tuple(asio::use_awaitable));
        client_end = ec;
      },
      [](std::exception_ptr e) { EXPECT_FALSE(e) << "client side failed"; });
  io.run();
  EXPECT_EQ(server_got, "hello");
  EXPECT_EQ(client_got, "welcome");
  EXPECT_EQ(server_end, ws::error::closed);
  EXPECT_FALSE(client_end) << client_end.message();
}

TEST(Pipe, ATlsClientThatDoesNotTrustTheServerFailsItsHandshake) {
  test::TestCa ca, other;
  auto server_ctx = ca.server_context(ca.issue({"localhost"}, {}));
  ssl::context client_ctx(ssl::context::tls_client);
  ASSERT_TRUE(other.add_as_root(client_ctx.native_handle()));
  client_ctx.set_verify_mode(ssl::verify_peer);

  asio::io_context io;
  auto [a, b] = make_pipe(io.get_executor());
  ssl::stream<PipeEnd> server(std::move(a), *server_ctx);
  ssl::stream<PipeEnd> client(std::move(b), client_ctx);
  error_code server_ec, client_ec;
  server.async_handshake(ssl::stream_base::server, [&](error_code ec) {
    server_ec = ec;
    server.next_layer().close();
  });
  client.async_handshake(ssl::stream_base::client, [&](error_code ec) {
    client_ec = ec;
    client.next_layer().close();
  });
  io.run();
  EXPECT_TRUE(client_ec);
  EXPECT_TRUE(server_ec);
}

}  // namespace
}  // namespace orvane::core::async
