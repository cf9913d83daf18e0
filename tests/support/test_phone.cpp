#include "test_phone.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "proto/codes.hpp"
#include "support/test_phone_stream.hpp"

namespace orvane::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

// How a connection ended, in words that do not depend on the system's error texts.
std::string end_text(const error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return "end of stream";
  if (ec == asio::error::connection_reset) return "connection reset";
  if (ec == asio::error::connection_aborted) return "connection aborted";
  if (ec == asio::error::operation_aborted) return "operation aborted";
  if (ec == beast::error::timeout) return "timed out";
  return ec.message();
}

std::string_view stage_step(PhoneStage stage) {
  switch (stage) {
    case PhoneStage::Tcp: return "connect";
    case PhoneStage::Tls: return "tls";
    case PhoneStage::WebSocket: return "websocket";
  }
  return "connect";
}

}  // namespace

std::string describe(const Incoming& item) {
  switch (item.kind) {
    case Incoming::Kind::Text: return "text " + item.data;
    case Incoming::Kind::Binary: return "binary " + std::to_string(item.data.size()) + " bytes";
    case Incoming::Kind::Close: {
      std::string out = item.code ? "close " + std::to_string(*item.code) : std::string("close without code");
      if (!item.data.empty()) out += " \"" + item.data + "\"";
      return out;
    }
    case Incoming::Kind::Ended: return "ended: " + item.data;
    case Incoming::Kind::TimedOut: return "timed out";
  }
  return "?";
}

void PrintTo(const Incoming& item, std::ostream* out) { *out << describe(item); }

std::string raw_frame(std::uint8_t opcode, std::string_view payload, bool fin, bool masked) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
  const std::uint8_t mask_bit = masked ? 0x80 : 0x00;
  const std::uint64_t size = payload.size();
  if (size < 126) {
    out.push_back(static_cast<char>(mask_bit | size));
  } else if (size <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  if (!masked) return out.append(payload);
  const std::array<std::uint8_t, 4> key{0x37, 0xFA, 0x21, 0x3D};
  for (std::uint8_t k : key) out.push_back(static_cast<char>(k));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ key[i % 4]));
  }
  return out;
}

// Everything on the stream runs on the phone's own thread; the callers wait for results under
// `mutex`, each wait bounded by its deadline.
struct TestPhone::Impl {
  // One send (or close) on its way; it outlives a caller that stopped waiting.
  struct Outgoing {
    bool done = false;
    error_code ec;
    std::string data;
  };

  explicit Impl(const PhoneOptions& o) : options(o) {
    // The certificate is self-signed: trust comes from the pinned fingerprint alone.
    tls.set_verify_mode(asio::ssl::verify_none);
    ws.emplace(io, tls);
    thread = std::thread([this] {
      io.run();
      ran_out.set_value();
    });
  }

  ~Impl() {
    asio::post(io, [this] { close_socket(false); });
    work.reset();
    // Closing the socket completes every operation on it; the thread then runs out of work.
    if (ran_out_future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) io.stop();
    thread.join();
    ws.reset();
  }

  tcp::socket& socket() { return ws->next_layer().next_layer(); }

  Clock::time_point deadline_of(Timeout timeout) const { return Clock::now() + timeout.value_or(options.timeout); }

  // On the phone's thread.
  void close_socket(bool abortive) {
    error_code ignored;
    if (!socket().is_open()) return;
    if (abortive) socket().set_option(asio::socket_base::linger(true, 0), ignored);
    // Cancelled first: under Wine a send still pending when its socket closes never completes.
    socket().cancel(ignored);
    socket().close(ignored);
  }

  // Runs `f` on the phone's thread and waits for it.
  void on_thread(std::function<void()> f) {
    auto done = asio::post(io, asio::use_future(std::move(f)));
    done.wait();
  }

  // Runs a coroutine on the phone's thread until `deadline`; when it has not finished by then,
  // the connection is closed, which makes it finish, and the result is none.
  template <class T>
  std::optional<T> run_bounded(std::function<asio::awaitable<T>()> work_fn, Clock::time_point deadline) {
    auto result = asio::co_spawn(io, std::move(work_fn), asio::use_future);
    if (result.wait_until(deadline) != std::future_status::ready) {
      asio::post(io, [this] { close_socket(false); });
      result.wait();
      return std::nullopt;
    }
    return result.get();
  }

  asio::awaitable<Result> advance(PhoneStage to) {
    const auto started = Clock::now();
    auto result = co_await advance_steps(to);
    handshake_time += Clock::now() - started;
    co_return result;
  }

  asio::awaitable<Result> advance_steps(PhoneStage to) {
    if (!reached) {
      step = PhoneStage::Tcp;
      const tcp::endpoint remote(options.address, options.port);
      error_code ec;
      socket().open(remote.protocol(), ec);
      if (!ec && options.receive_buffer > 0) {
        socket().set_option(asio::socket_base::receive_buffer_size(options.receive_buffer), ec);
      }
      if (!ec && options.send_buffer > 0) {
        socket().set_option(asio::socket_base::send_buffer_size(options.send_buffer), ec);
      }
      if (!ec && options.source) socket().bind(tcp::endpoint(*options.source, 0), ec);
      if (ec) co_return std::unexpected("connect: " + ec.message());
      auto [connected] = co_await socket().async_connect(remote, use_tuple);
      if (connected) co_return std::unexpected("connect: " + connected.message());
      socket().set_option(tcp::no_delay(true), ec);
      reached = PhoneStage::Tcp;
    }
    if (to >= PhoneStage::Tls && *reached == PhoneStage::Tcp) {
      step = PhoneStage::Tls;
      auto [shaken] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
      if (shaken) co_return std::unexpected("tls: " + shaken.message());
      std::unique_ptr<X509, X509Free> cert(SSL_get1_peer_certificate(ws->next_layer().native_handle()));
      if (!cert) co_return std::unexpected(std::string("tls: no server certificate"));
      unsigned char* der = nullptr;
      const int length = i2d_X509(cert.get(), &der);
      if (length <= 0) co_return std::unexpected(std::string("tls: certificate not encodable"));
      const auto fingerprint = proto::sha256_bytes({der, static_cast<std::size_t>(length)});
      OPENSSL_free(der);
      if (fingerprint != options.fingerprint) co_return std::unexpected(std::string("fingerprint mismatch"));
      reached = PhoneStage::Tls;
    }
    if (to >= PhoneStage::WebSocket && *reached == PhoneStage::Tls) {
      step = PhoneStage::WebSocket;
      // No time-outs of the WebSocket's own: every wait is bounded by the caller, and a timer
      // left running would keep the phone's thread from ending.
      websocket::stream_base::timeout limits{};
      limits.handshake_timeout = websocket::stream_base::none();
      limits.idle_timeout = websocket::stream_base::none();
      limits.keep_alive_pings = false;
      ws->set_option(limits);
      ws->read_message_max(options.read_message_max);
      // One frame per message, as phones send them; fragments only when asked for.
      ws->auto_fragment(false);
      ws->control_callback([this](websocket::frame_type kind, auto payload) {
        if (kind != websocket::frame_type::pong) return;
        std::lock_guard lock(mutex);
        pongs.emplace_back(payload.data(), payload.size());
        changed.notify_all();
      });
      const std::string host =
          options.host.empty() ? options.address.to_string() + ":" + std::to_string(options.port) : options.host;
      auto [upgraded] = co_await ws->async_handshake(host, options.target, use_tuple);
      if (upgraded) co_return std::unexpected("websocket: " + upgraded.message());
      reached = PhoneStage::WebSocket;
    }
    co_return Result{};
  }

  Result advance_bounded(PhoneStage to) {
    if (raw_reading) return std::unexpected(std::string("a read of the stalled connection is pending"));
    auto result = run_bounded<Result>([this, to] { return advance(to); }, Clock::now() + options.connect_timeout);
    if (!result) return std::unexpected(std::string(stage_step(step)) + ": timed out");
    return *result;
  }

  // Starts one outgoing operation after the previous one finished, and waits for it.
  Result outgoing(std::string_view what, std::string data, Clock::time_point deadline,
                  std::function<asio::awaitable<error_code>(Outgoing&)> start) {
    std::unique_lock lock(mutex);
    if (last_write && !changed.wait_until(lock, deadline, [&] { return last_write->done; })) {
      return std::unexpected(std::string(what) + ": timed out behind the previous send");
    }
    auto op = std::make_shared<Outgoing>();
    op->data = std::move(data);
    last_write = op;
    lock.unlock();
    asio::co_spawn(
        io,
        [this, op, start = std::move(start)]() -> asio::awaitable<void> {
          const error_code ec = co_await start(*op);
          std::lock_guard done_lock(mutex);
          op->ec = ec;
          op->done = true;
          changed.notify_all();
        },
        asio::detached);
    lock.lock();
    if (!changed.wait_until(lock, deadline, [&] { return op->done; })) {
      return std::unexpected(std::string(what) + ": timed out");
    }
    if (op->ec) return std::unexpected(std::string(what) + ": " + op->ec.message());
    return {};
  }

  Result need_websocket(std::string_view what) const {
    if (reached != PhoneStage::WebSocket) return std::unexpected(std::string(what) + ": no WebSocket");
    return {};
  }

  Result write_message(std::string_view what, std::string data, bool text, Timeout timeout) {
    if (auto ok = need_websocket(what); !ok) return ok;
    return outgoing(what, std::move(data), deadline_of(timeout), [this, text](Outgoing& op) -> asio::awaitable<error_code> {
      ws->text(text);
      auto [ec, n] = co_await ws->async_write(asio::buffer(op.data), use_tuple);
      co_return ec;
    });
  }

  // On the phone's thread: reads the next message into the inbox.
  void start_read() {
    ws->async_read(read_buffer, [this](const error_code& ec, std::size_t) {
      Incoming item;
      if (!ec) {
        item.kind = ws->got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary;
        item.data = beast::buffers_to_string(read_buffer.data());
        read_buffer.consume(read_buffer.size());
      } else if (ec == websocket::error::closed) {
        item.kind = Incoming::Kind::Close;
        const auto& reason = ws->reason();
        if (reason.code != websocket::close_code::none) item.code = static_cast<std::uint16_t>(reason.code);
        item.data.assign(reason.reason.data(), reason.reason.size());
      } else {
        item.kind = Incoming::Kind::Ended;
        item.data = end_text(ec);
      }
      std::lock_guard lock(mutex);
      reading = false;
      if (item.is_end()) finished = true;
      inbox.push_back(std::move(item));
      changed.notify_all();
    });
  }

  // With `mutex` held by `lock`: makes sure a read is running.
  void ensure_reading() {
    if (reading || finished) return;
    reading = true;
    asio::post(io, [this] { start_read(); });
  }

  Incoming receive(Timeout timeout) {
    if (!need_websocket("receive")) return Incoming{Incoming::Kind::Ended, "no WebSocket", std::nullopt};
    const auto deadline = deadline_of(timeout);
    std::unique_lock lock(mutex);
    for (;;) {
      if (!inbox.empty()) {
        Incoming item = std::move(inbox.front());
        inbox.pop_front();
        return item;
      }
      if (finished && !reading) return Incoming{Incoming::Kind::Ended, "connection already ended", std::nullopt};
      ensure_reading();
      if (!changed.wait_until(lock, deadline, [&] { return !inbox.empty(); })) return Incoming{};
    }
  }

  std::expected<std::string, std::string> wait_pong(Timeout timeout) {
    if (auto ok = need_websocket("pong"); !ok) return std::unexpected(ok.error());
    const auto deadline = deadline_of(timeout);
    std::unique_lock lock(mutex);
    for (;;) {
      if (!pongs.empty()) {
        std::string payload = std::move(pongs.front());
        pongs.pop_front();
        return payload;
      }
      if (finished && !reading) return std::unexpected(std::string("pong: the connection ended first"));
      ensure_reading();
      // A read that ends with a message or the end lets the loop start the next one.
      if (!changed.wait_until(lock, deadline, [&] { return !pongs.empty() || !reading; })) {
        return std::unexpected(std::string("pong: timed out"));
      }
    }
  }

  // Before the WebSocket: reads and discards until the server ends the connection.
  bool wait_closed_raw(Timeout timeout) {
    const auto deadline = deadline_of(timeout);
    std::unique_lock lock(mutex);
    if (!raw_reading && !finished) {
      raw_reading = true;
      const bool tls_layer = reached == PhoneStage::Tls;
      asio::co_spawn(
          io,
          [this, tls_layer]() -> asio::awaitable<void> {
            std::array<char, 4096> buffer{};
            for (;;) {
              auto [ec, n] = tls_layer ? co_await ws->next_layer().async_read_some(asio::buffer(buffer), use_tuple)
                                       : co_await socket().async_read_some(asio::buffer(buffer), use_tuple);
              if (ec) break;
            }
            std::lock_guard done(mutex);
            finished = true;
            changed.notify_all();
          },
          asio::detached);
    }
    return changed.wait_until(lock, deadline, [&] { return finished; });
  }

  PhoneOptions options;
  asio::io_context io{1};
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::optional<PhoneWebSocket> ws;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::promise<void> ran_out;
  std::future<void> ran_out_future = ran_out.get_future();
  std::thread thread;

  // Set on the phone's thread only, read by callers between operations.
  std::optional<PhoneStage> reached;
  PhoneStage step = PhoneStage::Tcp;
  std::chrono::nanoseconds handshake_time{0};
  beast::flat_buffer read_buffer;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Incoming> inbox;
  std::deque<std::string> pongs;
  bool reading = false;
  bool raw_reading = false;
  // The end was read (or the phone dropped the connection): nothing more to read.
  bool finished = false;
  std::shared_ptr<Outgoing> last_write;
};

TestPhone::TestPhone(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestPhone::TestPhone(TestPhone&&) noexcept = default;
TestPhone& TestPhone::operator=(TestPhone&&) noexcept = default;
TestPhone::~TestPhone() = default;

std::expected<TestPhone, std::string> TestPhone::connect(const PhoneOptions& options) {
  auto impl = std::make_unique<Impl>(options);
  if (auto done = impl->advance_bounded(options.stage); !done) return std::unexpected(done.error());
  return TestPhone(std::move(impl));
}

PhoneStage TestPhone::stage() const { return impl_->reached.value_or(PhoneStage::Tcp); }

TestPhone::Result TestPhone::finish_handshake(PhoneStage stage) { return impl_->advance_bounded(stage); }

tcp::endpoint TestPhone::local_endpoint() const {
  error_code ec;
  return impl_->socket().local_endpoint(ec);
}

std::chrono::nanoseconds TestPhone::handshake_time() const { return impl_->handshake_time; }

TestPhone::Result TestPhone::send_text(std::string_view text, Timeout timeout) {
  return impl_->write_message("send", std::string(text), true, timeout);
}

TestPhone::Result TestPhone::send(const proto::Message& message, Timeout timeout) {
  return impl_->write_message("send", proto::encode_message(message), true, timeout);
}

TestPhone::Result TestPhone::send_binary(std::span<const std::uint8_t> bytes, Timeout timeout) {
  return impl_->write_message("send", std::string(bytes.begin(), bytes.end()), false, timeout);
}

TestPhone::Result TestPhone::send_binary(std::string_view bytes, Timeout timeout) {
  return impl_->write_message("send", std::string(bytes), false, timeout);
}

TestPhone::Result TestPhone::send_fragmented_text(std::string_view text, std::size_t frame_bytes, Timeout timeout) {
  if (auto ok = impl_->need_websocket("send"); !ok) return ok;
  if (frame_bytes == 0) frame_bytes = 1;
  Impl& impl = *impl_;
  return impl.outgoing("send", std::string(text), impl.deadline_of(timeout),
                       [&impl, frame_bytes](Impl::Outgoing& op) -> asio::awaitable<error_code> {
                         impl.ws->text(true);
                         std::size_t at = 0;
                         do {
                           const std::size_t n = std::min(frame_bytes, op.data.size() - at);
                           const bool last = at + n == op.data.size();
                           auto [ec, written] =
                               co_await impl.ws->async_write_some(last, asio::buffer(op.data.data() + at, n), use_tuple);
                           if (ec) co_return ec;
                           at += n;
                         } while (at < op.data.size());
                         co_return error_code{};
                       });
}

TestPhone::Result TestPhone::send_ping(std::string_view payload, Timeout timeout) {
  if (auto ok = impl_->need_websocket("ping"); !ok) return ok;
  Impl& impl = *impl_;
  return impl.outgoing("ping", std::string(payload), impl.deadline_of(timeout),
                       [&impl](Impl::Outgoing& op) -> asio::awaitable<error_code> {
                         auto [ec] = co_await impl.ws->async_ping(websocket::ping_data(op.data.data(), op.data.size()),
                                                                  use_tuple);
                         co_return ec;
                       });
}

TestPhone::Result TestPhone::send_pong(std::string_view payload, Timeout timeout) {
  if (auto ok = impl_->need_websocket("pong"); !ok) return ok;
  Impl& impl = *impl_;
  return impl.outgoing("pong", std::string(payload), impl.deadline_of(timeout),
                       [&impl](Impl::Outgoing& op) -> asio::awaitable<error_code> {
                         auto [ec] = co_await impl.ws->async_pong(websocket::ping_data(op.data.data(), op.data.size()),
                                                                  use_tuple);
                         co_return ec;
                       });
}

TestPhone::Result TestPhone::send_raw(std::string_view bytes, Timeout timeout) {
  if (!impl_->reached) return std::unexpected(std::string("send: not connected"));
  Impl& impl = *impl_;
  const bool tls_layer = *impl.reached != PhoneStage::Tcp;
  return impl.outgoing("send", std::string(bytes), impl.deadline_of(timeout),
                       [&impl, tls_layer](Impl::Outgoing& op) -> asio::awaitable<error_code> {
                         auto [ec, n] = tls_layer
                                            ? co_await asio::async_write(impl.ws->next_layer(), asio::buffer(op.data), use_tuple)
                                            : co_await asio::async_write(impl.socket(), asio::buffer(op.data), use_tuple);
                         co_return ec;
                       });
}

TestPhone::Result TestPhone::close(std::optional<std::uint16_t> code) {
  if (auto ok = impl_->need_websocket("close"); !ok) return ok;
  Impl& impl = *impl_;
  const websocket::close_reason reason =
      code ? websocket::close_reason(static_cast<websocket::close_code>(*code)) : websocket::close_reason();
  auto closed = impl.outgoing("close", {}, Clock::now() + impl.options.connect_timeout,
                              [&impl, reason](Impl::Outgoing&) -> asio::awaitable<error_code> {
                                auto [ec] = co_await impl.ws->async_close(reason, use_tuple);
                                co_return ec;
                              });
  std::lock_guard lock(impl.mutex);
  impl.finished = true;
  return closed;
}

void TestPhone::drop() {
  impl_->on_thread([this] { impl_->close_socket(false); });
  std::lock_guard lock(impl_->mutex);
  impl_->finished = true;
}

void TestPhone::reset() {
  impl_->on_thread([this] { impl_->close_socket(true); });
  std::lock_guard lock(impl_->mutex);
  impl_->finished = true;
}

Incoming TestPhone::receive(Timeout timeout) { return impl_->receive(timeout); }

std::expected<proto::Message, std::string> TestPhone::receive_message(Timeout timeout) {
  Incoming item = receive(timeout);
  if (!item.is_text()) return std::unexpected("expected a message, got " + describe(item));
  auto message = proto::decode_message(item.data);
  if (!message) return std::unexpected("undecodable text " + item.data);
  return std::move(*message);
}

std::expected<std::optional<std::uint16_t>, std::string> TestPhone::expect_close(Timeout timeout) {
  Incoming item = receive(timeout);
  if (item.kind != Incoming::Kind::Close) return std::unexpected("expected a close frame, got " + describe(item));
  return item.code;
}

std::vector<Incoming> TestPhone::receive_until_end(Timeout timeout) {
  const auto deadline = impl_->deadline_of(timeout);
  std::vector<Incoming> items;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    items.push_back(receive(std::max(left, std::chrono::milliseconds(0))));
    if (items.back().is_end() || items.back().kind == Incoming::Kind::TimedOut) return items;
  }
}

std::expected<std::string, std::string> TestPhone::wait_pong(Timeout timeout) { return impl_->wait_pong(timeout); }

TestPhone::Result TestPhone::ping(std::string_view payload, Timeout timeout) {
  const auto deadline = impl_->deadline_of(timeout);
  if (auto sent = send_ping(payload, timeout); !sent) return sent;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto pong = wait_pong(std::max(left, std::chrono::milliseconds(0)));
    if (!pong) return std::unexpected(pong.error());
    if (*pong == payload) return {};
  }
}

bool TestPhone::wait_closed_by_server(Timeout timeout) {
  if (impl_->reached != PhoneStage::WebSocket) return impl_->wait_closed_raw(timeout);
  auto items = receive_until_end(timeout);
  return items.back().is_end();
}

std::expected<proto::Welcome, std::string> TestPhone::hello(const PhoneCredentials& phone, std::uint64_t id,
                                                            Timeout timeout) {
  if (auto sent = send(proto::Hello{id, 1, phone.device_id, phone.token_text()}, timeout); !sent) {
    return std::unexpected(sent.error());
  }
  return expect<proto::Welcome>(timeout);
}

asio::any_io_executor TestPhone::executor() const { return impl_->io.get_executor(); }

PhoneWebSocket& websocket_of(TestPhone& phone) { return *phone.impl().ws; }

PhoneOptions phone_to(std::uint16_t port, const Fingerprint& fingerprint) {
  PhoneOptions options;
  options.port = port;
  options.fingerprint = fingerprint;
  return options;
}

}  // namespace orvane::test
