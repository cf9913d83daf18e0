#pragma once
// What the relay client's tests share: a PC identity with outside access on, a ServerState, a
// runtime on two threads, a client that trusts the test CA and looks up only the names below, and
// a recorder of the server's events.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/async/task.hpp"
#include "core/identity/identity_store.hpp"
#include "core/identity/relay_key.hpp"
#include "core/identity/settings.hpp"
#include "core/log/log.hpp"
#include "core/relay/relay_client.hpp"
#include "core/relay/relay_context.hpp"
#include "core/server/server_state.hpp"
#include "core/server/tls_config.hpp"
#include "core/service/service_config.hpp"
#include "support/temp_folder.hpp"
#include "support/test_ca.hpp"
#include "support/test_relay.hpp"

namespace orvane::core::relay_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view relay_target = "orvane_core::relay";

// The names the tests' lookup knows; every other name fails as an unknown host would.
inline RelayLookupResult test_lookup(const std::string& host, std::uint16_t port) {
  using asio::ip::make_address;
  using asio::ip::tcp;
  boost::system::error_code ec;
  auto literal = make_address(host, ec);
  if (!ec) return RelayEndpoints{tcp::endpoint(literal, port)};
  // "relay.test" reaches the test relay but is no name on its certificate; "bad!name" cannot be
  // named to TLS.
  if (host == "localhost" || host == "relay.test" || host == "bad!name") {
    return RelayEndpoints{tcp::endpoint(make_address("127.0.0.1"), port)};
  }
  if (host == "empty.test") return RelayEndpoints{};
  return std::unexpected(std::string("Host not found (test)"));
}

// Millisecond settings; the test relay's base address goes into `url`.
inline RelayConfig fast_relay_config(std::string url) {
  RelayConfig config;
  config.url = std::move(url);
  config.backoff = {20ms, 50ms, 150ms, 300ms};
  config.ping_interval = 100ms;
  config.answer_timeout = 150ms;
  config.conflict_pause = 400ms;
  config.connect_timeout = 500ms;
  // Long enough for a loaded machine to move a megabyte; the test of the limit sets its own.
  config.send_timeout = 10s;
  return config;
}

class RelayFixture : public ::testing::Test {
 protected:
  RelayFixture() : shutdown_(async::make_watch(false)), work_(asio::make_work_guard(io_)) {
    test::use_protection_key_in(dir_.path());
    auto store = load_or_create(dir_.path());
    if (!store) throw std::runtime_error("identity store: " + store.error().message);
    identity_ = std::move(*store);
    set_outside_access(true);
    ServerStateParts parts;
    parts.config = default_service_config(dir_.path());
    parts.pc_name = "PC";
    parts.identity = identity_;
    {
      auto lock = identity_->lock();
      auto tls = build_tls_config(identity_->certificate, identity_->private_key);
      if (!tls) throw std::runtime_error("tls: " + tls.error().message);
      parts.tls = std::move(*tls);
    }
    server_ = make_server_state(shutdown_.second, std::move(parts));
    asio::co_spawn(io_, record_events(subscribe_server_events(*server_)), asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  ~RelayFixture() override {
    // The server's tasks end first, while the runtime still runs: a WebSocket stream must not
    // outlive the runtime's services.
    shutdown_.first.send(true);
    auto tasks = server_->tasks;
    if (!all_ended(tasks, 10s)) {
      ADD_FAILURE() << "the server's tasks did not end";
      tasks.abort_all();
      all_ended(tasks, 10s);
    }
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // A client trusting only the test CA (or the system's roots), with the test lookup.
  RelayClient client(bool trust_test_ca = true, RelayLookup lookup = test_lookup) {
    RelayRoots roots = [this, trust_test_ca](SSL_CTX* ctx) -> std::expected<std::size_t, std::string> {
      if (!trust_test_ca) return add_system_roots(ctx);
      if (!ca_.add_as_root(ctx)) return std::unexpected(std::string("test CA refused"));
      return std::size_t{1};
    };
    return RelayClient{make_relay_tls_context(roots), resolver_on_pool(std::move(lookup))};
  }

  std::shared_ptr<RelayContext> context(RelayConfig config, RelayedSessionTask start_session = {},
                                        std::optional<RelayClient> with_client = std::nullopt) {
    return std::make_shared<RelayContext>(RelayContext{std::move(config),
                                                       with_client ? std::move(*with_client) : client(),
                                                       std::move(start_session), io_.get_executor()});
  }

  // The test relay over wss with a certificate for "localhost" from the test CA, or over ws.
  std::unique_ptr<test::TestRelay> start_relay(bool tls) {
    test::TestRelay::Options options;
    if (tls) options.tls = ca_.server_context(ca_.issue({"localhost"}, {}));
    return std::make_unique<test::TestRelay>(std::move(options));
  }

  // Runs `op` on the runtime and waits for its result (bounded).
  template <class T>
  T run(asio::awaitable<T> op, std::chrono::milliseconds limit = 20s) {
    auto future = asio::co_spawn(io_, std::move(op), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the operation did not end in time";
      throw std::runtime_error("operation did not end");
    }
    return future.get();
  }

  void set_outside_access(bool on) {
    auto lock = identity_->lock();
    Settings settings = identity_->settings;
    settings.allow_remote = on;
    ASSERT_TRUE(save_settings(*identity_, settings).has_value());
  }

  proto::Bytes32 relay_key() {
    auto lock = identity_->lock();
    return *identity_->relay_key;
  }

  void rotate_key() {
    auto lock = identity_->lock();
    ASSERT_TRUE(rotate_relay_key(*identity_).has_value());
    publish_relay_key(identity_->relay_watch, current_relay_key_state(*identity_));
  }

  RelayKeyReceiver subscribe_keys() {
    auto lock = identity_->lock();
    return identity_->subscribe_relay_key();
  }

  void shut_down() { shutdown_.first.send(true); }

  std::vector<ServiceEvent> events() const {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  std::vector<RelayStatus> relay_status_events() const {
    std::vector<RelayStatus> out;
    for (const auto& e : events()) {
      if (auto* changed = std::get_if<RelayStatusChanged>(&e)) out.push_back(changed->status);
    }
    return out;
  }

  // The relay status events once at least `count` have been recorded (the recorder runs on the
  // runtime, after the status itself changed), or what there is after the wait.
  std::vector<RelayStatus> relay_status_events(std::size_t count) const {
    eventually([&] { return relay_status_events().size() >= count; });
    return relay_status_events();
  }

  std::size_t count_logs(log::Level level, std::string_view text) const {
    std::size_t n = 0;
    for (const auto& e : logs_.events()) n += e.level == level && e.target == relay_target && e.text == text;
    return n;
  }

  // Whether the task (every task of the set, which is then closed) ended within `limit`. The wait
  // is a future, not an operation of the runtime, so nothing of it is left on the runtime.
  template <class T>
  static bool ended(const async::Task<T>& task, std::chrono::milliseconds limit) {
    return task.async_join(asio::use_future).wait_for(limit) == std::future_status::ready;
  }
  static bool all_ended(async::TaskSet tasks, std::chrono::milliseconds limit) {
    return tasks.async_join_all(asio::use_future).wait_for(limit) == std::future_status::ready;
  }

  // Waits (bounded) until `pred` holds.
  template <class Pred>
  static bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return pred();
  }

  test::TempFolder dir_;
  test::TestCa ca_;
  log::Capture logs_;
  std::shared_ptr<IdentityStore> identity_;
  std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>> shutdown_;
  std::shared_ptr<ServerState> server_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;

 private:
  asio::awaitable<void> record_events(async::BroadcastReceiver<ServiceEvent> receiver) {
    for (;;) {
      auto received = co_await receiver.receive();
      if (auto* event = std::get_if<0>(&received)) {
        std::lock_guard lock(events_mutex_);
        events_.push_back(*event);
      } else if (std::holds_alternative<async::Closed>(received)) {
        co_return;
      }
    }
  }

  mutable std::mutex events_mutex_;
  std::vector<ServiceEvent> events_;
};

}  // namespace orvane::core::relay_test
