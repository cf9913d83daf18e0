#include "test_relay.hpp"

#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/async/queue.hpp"

namespace orvane::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view base_path = "/orvane/relay/v1";

// What a connection's writer sends, in order.
struct Out {
  enum Kind { text, binary, pong, close, drop } kind = text;
  std::string data;
  std::uint16_t code = 0;
};
using Outbox = core::async::QueueSender<Out>;
using OutboxReader = core::async::QueueReceiver<Out>;

std::string random_nonce_text(std::size_t bytes) {
  std::string raw;
  while (raw.size() < bytes) {
    auto chunk = proto::random_32();
    raw.append(chunk.begin(), chunk.end());
  }
  raw.resize(bytes);
  return proto::encode_b64url({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

// Unpadded base64url of any length; none for a character outside the alphabet.
std::optional<std::string> decode_b64url(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

bool signature_valid(const std::string& certificate, const std::string& nonce, const std::string& signature) {
  const auto* p = reinterpret_cast<const unsigned char*>(certificate.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  if (cert == nullptr) return false;
  std::string message = "orvane-relay-v1|register|" + nonce;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr &&
            EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  X509_free(cert);
  return ok;
}

}  // namespace

struct TestRelay::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  // Declared first so that it is destroyed last, after every socket made with it.
  asio::io_context io;
  Options options;
  tcp::acceptor acceptor{io};
  tcp::acceptor phones{io};
  std::thread thread;

  mutable std::mutex mutex;
  Registration registration = Registration::normal;
  std::uint16_t close_code = 4409;
  PingAnswer ping_answer = PingAnswer::text;
  Forward forward = Forward::ready;
  std::optional<std::string> view;
  std::vector<Record> records;
  std::vector<Registered> registered;
  int connections = 0;
  int phones_seen = 0;
  int newest_number = 0;
  std::optional<Outbox> newest;
  std::map<std::string, Outbox> forward_outboxes;
  std::set<std::string> deaf;
  // Used on the relay's thread only.
  std::map<std::string, tcp::socket> waiting_phones;

  void record(Record r) {
    r.at = Clock::now();
    std::lock_guard lock(mutex);
    records.push_back(std::move(r));
  }

  template <class Ws>
  static void drop(Ws& ws) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  }

  template <class Ws>
  asio::awaitable<void> writer(Ws& ws, OutboxReader outbox) {
    while (auto item = co_await outbox.receive()) {
      boost::system::error_code ec;
      switch (item->kind) {
        case Out::text:
        case Out::binary: {
          ws.text(item->kind == Out::text);
          auto [e, n] = co_await ws.async_write(asio::buffer(item->data), asio::as_tuple(asio::use_awaitable));
          (void)n;
          ec = e;
          break;
        }
        case Out::pong: {
          auto [e] = co_await ws.async_pong({}, asio::as_tuple(asio::use_awaitable));
          ec = e;
          break;
        }
        case Out::close: {
          auto [e] = co_await ws.async_close(websocket::close_reason(item->code), asio::as_tuple(asio::use_awaitable));
          ec = e;
          break;
        }
        case Out::drop:
          drop(ws);
          break;
      }
      (void)ec;  // a failed write shows up as the reader's end
    }
  }

  // Reads until the connection ends, recording each message; `on_text` sees every text.
  bool reading_stopped(const std::string& session) {
    std::lock_guard lock(mutex);
    return !session.empty() && deaf.contains(session);
  }

  template <class Ws, class OnMessage>
  asio::awaitable<void> reader(Ws& ws, int number, std::string session, OnMessage on_message) {
    asio::steady_timer pause(io);
    // The PC's own control frames: it should send none but the pong to the relay's ping.
    ws.control_callback([this, number, session](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) record({{}, number, session, "ping frame", {}, {}});
      if (kind == websocket::frame_type::pong) record({{}, number, session, "pong frame", {}, {}});
    });
    for (;;) {
      while (reading_stopped(session)) {
        pause.expires_after(std::chrono::milliseconds(5));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec == websocket::error::closed) {
        Record r{{}, number, session, "close", {}, {}};
        if (ws.reason().code != websocket::close_code::none) r.code = ws.reason().code;
        record(std::move(r));
        co_await on_message(std::optional<std::string>{}, false);
        co_return;
      }
      if (ec) {
        record({{}, number, session, "ended", ec.message(), {}});
        co_await on_message(std::optional<std::string>{}, false);
        co_return;
      }
      std::string data = beast::buffers_to_string(buffer.data());
      const bool text = ws.got_text();
      record({{}, number, session, text ? "text" : "binary", data, {}});
      co_await on_message(std::optional<std::string>(std::move(data)), text);
    }
  }

  template <class Ws>
  asio::awaitable<void> serve_registration(Ws& ws, std::string request_text) {
    int number;
    Registration mode;
    std::uint16_t code;
    {
      std::lock_guard lock(mutex);
      number = ++connections;
      mode = registration;
      code = close_code;
    }
    record({{}, number, {}, "accepted", std::move(request_text), {}});
    if (mode == Registration::drop) {
      drop(ws);
      co_return;
    }

    auto [outbox, outbox_reader] = core::async::make_queue<Out>(core::async::unbounded);
    std::string nonce_text;
    switch (mode) {
      case Registration::garbage:
        (void)outbox.try_send({Out::text, "this is no JSON", 0});
        break;
      case Registration::early_binary:
        (void)outbox.try_send({Out::binary, std::string("\x01\x02\x03", 3), 0});
        break;
      case Registration::oversize:
        (void)outbox.try_send({Out::text, R"({"type":"challenge","nonce":")" + std::string(70'000, 'A') + "\"}", 0});
        break;
      case Registration::bad_challenge:
        (void)outbox.try_send({Out::text, R"({"type":"challenge","nonce":")" + random_nonce_text(31) + "\"}", 0});
        break;
      case Registration::normal:
      case Registration::chatty:
      case Registration::close_on_register:
        nonce_text = random_nonce_text(32);
        (void)outbox.try_send({Out::text, R"({"type":"challenge","nonce":")" + nonce_text + "\"}", 0});
        break;
      case Registration::stall:
      case Registration::drop:
        break;
    }

    bool awaiting_register = !nonce_text.empty();
    bool is_registered = false;
    auto on_message = [&](std::optional<std::string> data, bool text) -> asio::awaitable<void> {
      if (!data) {  // the connection ended
        std::lock_guard lock(mutex);
        if (newest_number == number) newest.reset();
        co_return;
      }
      if (!text) co_return;
      boost::system::error_code ec;
      auto value = boost::json::parse(*data, ec);
      if (awaiting_register) {
        awaiting_register = false;
        Registered reg{number, Clock::now(), *data, std::nullopt, false, false};
        std::string cert, sig;
        if (!ec && value.is_object()) {
          const auto& object = value.get_object();
          std::vector<std::string> keys;
          for (const auto& member : object) keys.emplace_back(member.key());
          reg.keys_in_order = keys == std::vector<std::string>{"cert", "relayKey", "sig", "type"};
          auto text_of = [&](const char* key) -> std::string {
            const auto* v = object.if_contains(key);
            return v && v->is_string() ? std::string(v->get_string()) : std::string();
          };
          reg.relay_key = proto::decode_b64url_32(text_of("relayKey"));
          auto c = decode_b64url(text_of("cert"));
          auto s = decode_b64url(text_of("sig"));
          auto n = decode_b64url(nonce_text);
          reg.signature_valid = c && s && n && text_of("type") == "register" && signature_valid(*c, *n, *s);
        }
        std::optional<proto::Bytes32> expected;
        {
          std::lock_guard lock(mutex);
          expected = options.expected_key;
          registered.push_back(reg);
        }
        if (!reg.keys_in_order || !reg.signature_valid || !reg.relay_key ||
            (expected && *expected != *reg.relay_key)) {
          record({{}, number, {}, "refused", {}, {}});
          (void)outbox.try_send({Out::close, {}, 1008});
          co_return;
        }
        if (mode == Registration::close_on_register) {
          (void)outbox.try_send({Out::close, {}, code});
          co_return;
        }
        if (mode == Registration::chatty) {
          (void)outbox.try_send({Out::text, R"({"type":"notice","text":"wait"})", 0});
          (void)outbox.try_send({Out::pong, {}, 0});
          (void)outbox.try_send({Out::text, R"([1,2,3])", 0});
        }
        (void)outbox.try_send({Out::text, R"({"type":"registered"})", 0});
        is_registered = true;
        {
          // Before the record: a test that saw it may send on the connection at once.
          std::lock_guard lock(mutex);
          newest = outbox;
          newest_number = number;
        }
        record({{}, number, {}, "registered", {}, {}});
        co_return;
      }
      const auto* type = !ec && value.is_object() ? value.get_object().if_contains("type") : nullptr;
      if (is_registered && type != nullptr && type->is_string() && type->get_string() == "ping") {
        PingAnswer answer;
        {
          std::lock_guard lock(mutex);
          answer = ping_answer;
        }
        if (answer == PingAnswer::text) (void)outbox.try_send({Out::text, R"({"type":"pong"})", 0});
        if (answer == PingAnswer::pong_frame) (void)outbox.try_send({Out::pong, {}, 0});
      }
    };
    co_await (writer(ws, std::move(outbox_reader)) || reader(ws, number, {}, on_message));
  }

  template <class Ws>
  asio::awaitable<void> serve_forward(Ws& ws, std::string session) {
    Forward mode;
    {
      std::lock_guard lock(mutex);
      mode = forward;
    }
    record({{}, 0, session, "accepted", {}, {}});
    auto [outbox, outbox_reader] = core::async::make_queue<Out>(core::async::unbounded);
    {
      std::lock_guard lock(mutex);
      forward_outboxes.insert_or_assign(session, outbox);
    }
    std::optional<tcp::socket> phone;
    if (auto it = waiting_phones.find(session); it != waiting_phones.end()) {
      phone.emplace(std::move(it->second));
      waiting_phones.erase(it);
    }
    switch (mode) {
      case Forward::refuse:
        (void)outbox.try_send({Out::close, {}, 1008});
        break;
      case Forward::chatter_then_ready:
        (void)outbox.try_send({Out::text, R"({"type":"wait"})", 0});
        [[fallthrough]];
      case Forward::ready:
        (void)outbox.try_send({Out::text, R"({"type":"ready"})", 0});
        break;
      case Forward::stall:
        break;
    }

    auto to_phone = [&](std::optional<std::string> data, bool text) -> asio::awaitable<void> {
      if (!phone) co_return;
      if (!data) {
        boost::system::error_code ignored;
        phone->shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      if (text) co_return;
      auto [ec, n] = co_await asio::async_write(*phone, asio::buffer(*data), asio::as_tuple(asio::use_awaitable));
      (void)ec;
      (void)n;
    };
    auto from_phone = [&]() -> asio::awaitable<void> {
      if (phone && (mode == Forward::ready || mode == Forward::chatter_then_ready)) {
        std::vector<char> buffer(32'768);
        for (;;) {
          auto [ec, n] = co_await phone->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
          if (ec) break;
          (void)outbox.try_send({Out::binary, std::string(buffer.data(), n), 0});
        }
        (void)outbox.try_send({Out::close, {}, 1000});
      }
      // Stays until the WebSocket side ends.
      asio::steady_timer forever(io, asio::steady_timer::time_point::max());
      co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
    };
    co_await (writer(ws, std::move(outbox_reader)) || reader(ws, 0, session, to_phone) || from_phone());
    if (phone) {
      boost::system::error_code ignored;
      phone->close(ignored);
    }
  }

  template <class Ws>
  asio::awaitable<void> serve_websocket(Ws& ws) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    auto [ec, n] = co_await beast::http::async_read(ws.next_layer(), buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec || !websocket::is_upgrade(request)) co_return;
    std::ostringstream head;
    head << request.base();
    const std::string target(request.target());
    auto [accept_ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (accept_ec) co_return;
    const std::string registration_target = std::string(base_path) + "/pc";
    const std::string forward_prefix = std::string(base_path) + "/pc/session/";
    if (target == registration_target) {
      co_await serve_registration(ws, head.str());
    } else if (target.starts_with(forward_prefix)) {
      co_await serve_forward(ws, target.substr(forward_prefix.size()));
    } else {
      record({{}, 0, {}, "refused", target, {}});
      auto [close_ec] = co_await ws.async_close(websocket::close_code::policy_error, asio::as_tuple(asio::use_awaitable));
      (void)close_ec;
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    if (options.tls) {
      websocket::stream<ssl::stream<tcp::socket>> ws(std::move(socket), *options.tls);
      auto [ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      co_await serve_websocket(ws);
    } else {
      websocket::stream<tcp::socket> ws(std::move(socket));
      co_await serve_websocket(ws);
    }
  }

  asio::awaitable<void> accept_relay_connections() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> accept_phones() {
    for (;;) {
      auto [ec, socket] = co_await phones.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true));
      std::string name;
      std::optional<std::string> announced_view;
      {
        std::lock_guard lock(mutex);
        name = "phone-" + std::to_string(++phones_seen);
        announced_view = view;
      }
      waiting_phones.insert_or_assign(name, std::move(socket));
      std::string text = R"({"type":"incoming","session":")" + name + "\"";
      if (announced_view) text += ",\"view\":" + *announced_view;
      text += "}";
      std::lock_guard lock(mutex);
      if (newest) (void)newest->try_send({Out::text, text, 0});
    }
  }
};

TestRelay::TestRelay(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  for (auto* acceptor : {&impl_->acceptor, &impl_->phones}) {
    acceptor->open(loopback.protocol());
    acceptor->bind(loopback);
    acceptor->listen();
  }
  Impl* impl = impl_.get();
  asio::co_spawn(impl->io, impl->accept_relay_connections(), asio::detached);
  asio::co_spawn(impl->io, impl->accept_phones(), asio::detached);
  impl->thread = std::thread([impl] {
    auto work = asio::make_work_guard(impl->io);
    impl->io.run();
  });
}

TestRelay::~TestRelay() {
  impl_->io.stop();
  impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  impl_->newest.reset();
  impl_->forward_outboxes.clear();
}

std::uint16_t TestRelay::port() const { return impl_->acceptor.local_endpoint().port(); }
std::uint16_t TestRelay::phone_port() const { return impl_->phones.local_endpoint().port(); }

std::string TestRelay::url(const std::string& host) const {
  return std::string(impl_->options.tls ? "wss://" : "ws://") + host + ":" + std::to_string(port()) +
         std::string(base_path);
}

void TestRelay::set_registration(Registration mode, std::uint16_t close_code) {
  std::lock_guard lock(impl_->mutex);
  impl_->registration = mode;
  impl_->close_code = close_code;
}

void TestRelay::set_ping_answer(PingAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->ping_answer = answer;
}

void TestRelay::set_forward(Forward mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->forward = mode;
}

void TestRelay::set_expected_key(std::optional<proto::Bytes32> key) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.expected_key = key;
}

void TestRelay::set_announced_view(std::optional<std::string> view_json) {
  std::lock_guard lock(impl_->mutex);
  impl_->view = std::move(view_json);
}

bool TestRelay::send_registered_text(const std::string& text) {
  std::lock_guard lock(impl_->mutex);
  return impl_->newest && impl_->newest->try_send({Out::text, text, 0}).has_value();
}

bool TestRelay::announce(const std::string& name) {
  return send_registered_text(R"({"type":"incoming","session":")" + name + "\"}");
}

bool TestRelay::close_registered(std::uint16_t code) {
  std::lock_guard lock(impl_->mutex);
  return impl_->newest && impl_->newest->try_send({Out::close, {}, code}).has_value();
}

bool TestRelay::drop_registered() {
  std::lock_guard lock(impl_->mutex);
  return impl_->newest && impl_->newest->try_send({Out::drop, {}, 0}).has_value();
}

void TestRelay::stop_reading_forward(const std::string& session) {
  std::lock_guard lock(impl_->mutex);
  impl_->deaf.insert(session);
}

bool TestRelay::send_forward_text(const std::string& session, const std::string& text) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->forward_outboxes.find(session);
  return it != impl_->forward_outboxes.end() && it->second.try_send({Out::text, text, 0}).has_value();
}

std::vector<TestRelay::Record> TestRelay::records() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::vector<TestRelay::Registered> TestRelay::registrations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registered;
}

std::vector<TestRelay::Record> TestRelay::forward_records(const std::string& session) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Record> out;
  for (const auto& r : impl_->records) {
    if (r.connection == 0 && !r.session.empty() && (session.empty() || r.session == session)) out.push_back(r);
  }
  return out;
}

int TestRelay::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

bool TestRelay::wait_until(const std::function<bool(const TestRelay&)>& pred, std::chrono::milliseconds timeout) const {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (pred(*this)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred(*this);
}

}  // namespace orvane::test
