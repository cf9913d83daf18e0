// Closing the bytes below a session ends the reads and writes still pending on them, also a write
// to a peer that stopped reading (the session's end waits for its writer after the close).

#include "core/session/byte_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "support/io_run.hpp"

namespace orvane::core {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

struct Ended {
  boost::system::error_code error;
  std::size_t bytes = 0;
};

TEST(ByteStreamTest, CloseEndsAReadAndAWritePendingOnAPeerThatReadsNothing) {
  // Outlive the stream, whose operations use them.
  std::promise<Ended> wrote;
  std::promise<Ended> read;
  std::vector<char> payload(1024 * 1024, 'y');
  std::vector<char> incoming(16);
  test::RunningIo io(1);
  tcp::acceptor acceptor(io.context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket ours(io.context());
  tcp::socket peer(io.context());
  ours.connect(acceptor.local_endpoint());
  acceptor.accept(peer);

  // Fill every buffer on the way, so that the next write waits for the peer.
  ours.non_blocking(true);
  std::vector<char> chunk(64 * 1024, 'x');
  for (;;) {
    boost::system::error_code error;
    ours.write_some(asio::buffer(chunk), error);
    if (error == asio::error::would_block) break;
    ASSERT_FALSE(error) << error.message();
  }
  ours.non_blocking(false);

  ByteStream stream(std::move(ours));
  asio::post(io.executor(), [&] {
    asio::async_write(stream, asio::buffer(payload),
                      [&](boost::system::error_code e, std::size_t n) { wrote.set_value({e, n}); });
    stream.async_read_some(asio::buffer(incoming),
                           [&](boost::system::error_code e, std::size_t n) { read.set_value({e, n}); });
    stream.close();
  });

  auto write_end = wrote.get_future();
  auto read_end = read.get_future();
  ASSERT_EQ(write_end.wait_for(60s), std::future_status::ready) << "the pending write outlived the close";
  ASSERT_EQ(read_end.wait_for(60s), std::future_status::ready) << "the pending read outlived the close";
  EXPECT_TRUE(write_end.get().error);
  EXPECT_TRUE(read_end.get().error);
}

}  // namespace
}  // namespace orvane::core
