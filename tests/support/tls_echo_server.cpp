#include "tls_echo_server.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/server/tls_config.hpp"
#include "proto/codes.hpp"

namespace orvane::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t message_limit = 131072;
}  // namespace

TestIdentity make_test_identity() {
  auto keys = core::generate_key_and_certificate();
  if (!keys) {
    std::cerr << "no test certificate: " << keys.error().message << '\n';
    std::abort();
  }
  TestIdentity out{std::move(*keys), {}};
  out.fingerprint = proto::sha256_bytes(out.keys.certificate);
  return out;
}

struct TlsEchoServer::State {
  State(const asio::any_io_executor& ex, std::shared_ptr<core::TlsContext> context)
      : executor(ex), tls(std::move(context)), acceptor(asio::make_strand(ex)) {}

  // Counts a task until it ends.
  struct Mark {
    explicit Mark(std::shared_ptr<State> s) : state(std::move(s)) {
      std::lock_guard lock(state->mutex);
      ++state->running;
    }
    Mark(Mark&& other) noexcept = default;
    ~Mark() {
      if (!state) return;
      std::lock_guard lock(state->mutex);
      --state->running;
      state->changed.notify_all();
    }
    std::shared_ptr<State> state;
  };

  asio::awaitable<void> accept_loop(Mark mark) {
    auto self = mark.state;
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(executor), use_tuple);
      if (ec) {
        if (!acceptor.is_open()) break;
        continue;
      }
      Mark connection_mark(self);
      auto executor_of = socket.get_executor();
      asio::co_spawn(executor_of, serve(std::move(socket), std::move(connection_mark)), asio::detached);
    }
  }

  // `mark` counts the task until the frame goes.
  asio::awaitable<void> serve(tcp::socket socket, [[maybe_unused]] Mark mark) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), *tls);
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex);
      if (stopping) co_return;
      id = next_id++;
      closers[id] = Closer{ws.get_executor(), [&ws] {
                             error_code e;
                             // Cancelled first: under Wine a pending send outlives its socket's close.
                             beast::get_lowest_layer(ws).cancel(e);
                             beast::get_lowest_layer(ws).close(e);
                           }};
    }
    auto forget = [&] {
      std::lock_guard lock(mutex);
      closers.erase(id);
    };
    auto [shaken] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (!shaken) {
      websocket::stream_base::timeout limits{};
      limits.handshake_timeout = std::chrono::seconds(10);
      limits.idle_timeout = websocket::stream_base::none();
      limits.keep_alive_pings = false;
      ws.set_option(limits);
      ws.read_message_max(message_limit);
      auto [accepted] = co_await ws.async_accept(use_tuple);
      if (!accepted) {
        connections.fetch_add(1);
        beast::flat_buffer buffer;
        for (;;) {
          auto [read_error, n] = co_await ws.async_read(buffer, use_tuple);
          if (read_error) break;
          // Counted before the echo goes out: whoever got the echo then finds it counted.
          echoed.fetch_add(1);
          ws.text(ws.got_text());
          auto [write_error, written] = co_await ws.async_write(buffer.data(), use_tuple);
          if (write_error) break;
          buffer.consume(buffer.size());
        }
      }
    }
    forget();
    beast::get_lowest_layer(ws).close(ignored);
  }

  asio::any_io_executor executor;
  std::shared_ptr<core::TlsContext> tls;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> echoed{0};

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  bool stopping = false;
  std::uint64_t next_id = 0;
  // Closes a connection's socket; run on the connection's own strand, where the connection
  // task also erases it before it ends.
  struct Closer {
    asio::any_io_executor strand;
    std::function<void()> close;
  };
  std::map<std::uint64_t, Closer> closers;
};

std::expected<std::unique_ptr<TlsEchoServer>, std::string> TlsEchoServer::start(
    const asio::any_io_executor& executor, std::span<const std::uint8_t> certificate_der,
    std::span<const std::uint8_t> private_key_der, const asio::ip::address& address, std::uint16_t port) {
  auto tls = core::build_tls_config(certificate_der, private_key_der);
  if (!tls) return std::unexpected("tls config: " + tls.error().message);
  auto state = std::make_shared<State>(executor, *tls);
  error_code ec;
  const tcp::endpoint at(address, port);
  state->acceptor.open(at.protocol(), ec);
  if (!ec) state->acceptor.bind(at, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("listen: " + ec.message());
  state->port = state->acceptor.local_endpoint(ec).port();
  State::Mark mark(state);
  asio::co_spawn(state->acceptor.get_executor(), state->accept_loop(std::move(mark)), asio::detached);
  return std::unique_ptr<TlsEchoServer>(new TlsEchoServer(std::move(state)));
}

TlsEchoServer::TlsEchoServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

TlsEchoServer::~TlsEchoServer() { stop(); }

std::uint16_t TlsEchoServer::port() const { return state_->port; }
std::size_t TlsEchoServer::connections() const { return state_->connections.load(); }
std::size_t TlsEchoServer::messages_echoed() const { return state_->echoed.load(); }

void TlsEchoServer::stop() {
  auto state = state_;
  asio::post(state->acceptor.get_executor(), [state] {
    error_code ignored;
    state->acceptor.close(ignored);
  });
  std::unique_lock lock(state->mutex);
  state->stopping = true;
  for (auto& [id, closer] : state->closers) {
    asio::post(closer.strand, [state, id = id] {
      std::function<void()> close;
      {
        std::lock_guard inner(state->mutex);
        auto it = state->closers.find(id);
        if (it == state->closers.end()) return;
        close = it->second.close;
      }
      close();
    });
  }
  state->changed.wait_for(lock, std::chrono::seconds(5), [&] { return state->running == 0; });
}

}  // namespace orvane::test
