#pragma once
// The test phone's WebSocket itself, for asynchronous use (benchmarks that write on a schedule,
// or read and write at once). Use it only from coroutines on the phone's executor, and only while
// no synchronous call of the phone runs and no receive of it is still pending.

#include <chrono>
#include <future>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/test_phone.hpp"

namespace orvane::test {

using PhoneWebSocket = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

PhoneWebSocket& websocket_of(TestPhone& phone);

// Runs `work(websocket)` (a callable giving an awaitable<T>) on the phone's thread and waits for
// its result. When it has not finished within `timeout` the phone drops the connection, which
// ends the work, and the result is none. An exception of the work is thrown here.
template <class T, class Work>
std::optional<T> run_on_phone(TestPhone& phone, Work work, std::chrono::milliseconds timeout) {
  PhoneWebSocket& ws = websocket_of(phone);
  auto result = boost::asio::co_spawn(
      phone.executor(),
      [&ws, work = std::move(work)]() mutable -> boost::asio::awaitable<T> { co_return co_await work(ws); },
      boost::asio::use_future);
  if (result.wait_for(timeout) != std::future_status::ready) {
    phone.drop();
    result.wait();
    return std::nullopt;
  }
  return result.get();
}

}  // namespace orvane::test
