#include "support/local_tcp_server.hpp"

#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orvane::test {
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct LocalTcpServer::State : std::enable_shared_from_this<LocalTcpServer::State> {
  Mode mode = Mode::record;
  Options options;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{io.get_executor()};
  tcp::acceptor acceptor{io};
  // never_accept: the connections that fill the backlog.
  std::list<tcp::socket> fillers;
  std::list<std::shared_ptr<tcp::socket>> connections;
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string received;
  std::size_t accepted = 0;
  std::size_t peer_closed = 0;
  bool paced = true;
  std::uint64_t flooded = 0;
  Clock::time_point flood_progress = Clock::now();

  void note_received(const char* data, std::size_t n) {
    std::lock_guard lock(mutex);
    received.append(data, n);
    changed.notify_all();
  }
  void note_closed() {
    std::lock_guard lock(mutex);
    ++peer_closed;
    changed.notify_all();
  }

  static constexpr std::chrono::milliseconds step{10};

  asio::awaitable<void> read_loop(std::shared_ptr<tcp::socket> socket, bool echo) {
    std::vector<char> buffer(echo ? 65536 : 65536);
    for (;;) {
      std::size_t want = buffer.size();
      bool pace = false;
      if (mode == Mode::slow_reader) {
        std::lock_guard lock(mutex);
        pace = paced;
        if (pace) want = options.chunk;
      }
      auto [error, n] = co_await socket->async_read_some(asio::buffer(buffer.data(), want),
                                                         asio::as_tuple(asio::use_awaitable));
      if (error || n == 0) {
        note_closed();
        co_return;
      }
      if (echo) {
        auto [write_error, written] = co_await asio::async_write(*socket, asio::buffer(buffer.data(), n),
                                                                 asio::as_tuple(asio::use_awaitable));
        if (write_error) {
          note_closed();
          co_return;
        }
      } else {
        note_received(buffer.data(), n);
      }
      // The pause, in short steps so that resume() ends it early.
      for (auto waited = std::chrono::milliseconds(0); pace && waited < options.pause; waited += step) {
        asio::steady_timer timer(io, step);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        std::lock_guard lock(mutex);
        pace = paced;
      }
    }
  }

  asio::awaitable<void> flood_loop(std::shared_ptr<tcp::socket> socket) {
    std::vector<std::uint8_t> block(65536);
    std::uint64_t offset = 0;
    for (;;) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = flood_byte(offset + i);
      std::size_t done = 0;
      while (done < block.size()) {
        auto [error, n] = co_await socket->async_write_some(asio::buffer(block.data() + done, block.size() - done),
                                                            asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        done += n;
        std::lock_guard lock(mutex);
        flooded += n;
        flood_progress = Clock::now();
      }
      offset += block.size();
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      auto [error] = co_await acceptor.async_accept(*socket, asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      socket->set_option(tcp::no_delay(true));
      connections.push_back(socket);
      {
        std::lock_guard lock(mutex);
        ++accepted;
        changed.notify_all();
      }
      asio::co_spawn(io, read_loop(socket, mode == Mode::echo), asio::detached);
      if (mode == Mode::flood) asio::co_spawn(io, flood_loop(socket), asio::detached);
    }
  }

  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }

  // Runs `f` on the server's thread and waits for it.
  template <class F>
  void run(F f) {
    std::promise<void> done;
    auto future = done.get_future();
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    future.wait();
  }
};

std::unique_ptr<LocalTcpServer> LocalTcpServer::start(Mode mode) { return start(mode, Options{}); }

std::unique_ptr<LocalTcpServer> LocalTcpServer::start(Mode mode, Options options) {
  auto state = std::make_shared<State>();
  state->mode = mode;
  state->options = options;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  state->acceptor.open(endpoint.protocol());
  if (mode == Mode::slow_reader) state->acceptor.set_option(asio::socket_base::receive_buffer_size(options.receive_buffer));
  state->acceptor.bind(endpoint);
  state->acceptor.listen(mode == Mode::never_accept ? 0 : asio::socket_base::max_listen_connections);
  state->port = state->acceptor.local_endpoint().port();
  if (mode == Mode::never_accept) {
    // Fill the backlog, so that a further connect waits for an accept that never comes.
    for (int i = 0; i < 4; ++i) {
      state->fillers.emplace_back(state->io);
      // Issued at once; the ones beyond the backlog stay pending until the server goes.
      state->fillers.back().async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), state->port),
                                          [](const boost::system::error_code&) {});
    }
  } else {
    asio::co_spawn(state->io, state->accept_loop(), asio::detached);
  }
  state->thread = std::thread([s = state.get()] { s->io.run(); });
  return std::unique_ptr<LocalTcpServer>(new LocalTcpServer(std::move(state)));
}

LocalTcpServer::LocalTcpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

LocalTcpServer::~LocalTcpServer() {
  state_->run([s = state_.get()] {
    boost::system::error_code ignored;
    s->acceptor.close(ignored);
    for (auto& c : s->connections) c->close(ignored);
    for (auto& f : s->fillers) f.close(ignored);
  });
  state_->guard.reset();
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t LocalTcpServer::port() const { return state_->port; }

std::size_t LocalTcpServer::accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::string LocalTcpServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::size_t LocalTcpServer::received_size() const {
  std::lock_guard lock(state_->mutex);
  return state_->received.size();
}

bool LocalTcpServer::wait_received(std::size_t size, std::chrono::milliseconds timeout) const {
  return state_->wait([&] { return state_->received.size() >= size; }, timeout);
}

bool LocalTcpServer::wait_accepted(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->wait([&] { return state_->accepted >= count; }, timeout);
}

bool LocalTcpServer::wait_peer_closed(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->wait([&] { return state_->peer_closed >= count; }, timeout);
}

std::size_t LocalTcpServer::peer_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->peer_closed;
}

void LocalTcpServer::send(std::string_view bytes) {
  std::string copy(bytes);
  state_->run([&] {
    if (state_->connections.empty()) return;
    boost::system::error_code ignored;
    state_->connections.back()->non_blocking(false, ignored);
    asio::write(*state_->connections.back(), asio::buffer(copy), ignored);
  });
}

void LocalTcpServer::close_connections() {
  state_->run([&] {
    boost::system::error_code ignored;
    for (auto& c : state_->connections) {
      c->shutdown(tcp::socket::shutdown_send, ignored);
    }
  });
}

void LocalTcpServer::resume() {
  std::lock_guard lock(state_->mutex);
  state_->paced = false;
}

std::uint64_t LocalTcpServer::flooded() const {
  std::lock_guard lock(state_->mutex);
  return state_->flooded;
}

bool LocalTcpServer::wait_flood_stalled(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->flooded > 0 && Clock::now() - state_->flood_progress >= quiet) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::uint16_t unused_local_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

}  // namespace orvane::test
