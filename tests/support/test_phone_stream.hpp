#pragma once
// The test phone's WebSocket itself, for asynchronous use (benchmarks that write on a schedule,
// or read and write at once). Use it only from coroutines on the phone's executor, and only while
// no synchronous call of the phone runs and no receive of it is still pending.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/test_phone.hpp"

namespace orvane::test {

using PhoneWebSocket = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

PhoneWebSocket& websocket_of(TestPhone& phone);

}  // namespace orvane::test
