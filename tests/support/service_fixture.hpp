#pragma once
// A service instance for loopback tests: its runtime, handle, status recorder and event
// subscription, plus a fixture with a temporary settings folder and a run of free ports.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "core/server/server_state.hpp"
#include "core/service/service.hpp"
#include "proto/codes.hpp"
#include "support/fake_pairing_ui.hpp"
#include "support/free_ports.hpp"
#include "support/temp_folder.hpp"
#include "support/test_tls_client.hpp"

namespace orvane::test::service {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::core::ServiceHandle;
using orvane::core::ServiceStatus;
namespace status = orvane::core::service_status;

inline const auto loopback = asio::ip::make_address("127.0.0.1");

// Records the status values it gets to see, from the initial one on. A watch keeps only the
// latest value: a value replaced before the recorder ran is not recorded, and right after a
// change (or a stop) the recorder may not have run yet. So a test waits with wait_for() for the
// value it needs before it reads seen(), and checks the value the service holds now with
// Instance::status_now().
class StatusRecorder {
 public:
  explicit StatusRecorder(orvane::core::async::WatchReceiver<ServiceStatus> rx) : rx_(std::move(rx)) {
    seen_.push_back(rx_.borrow_and_update());
  }

  asio::awaitable<void> run() {
    while (co_await rx_.changed()) {
      auto value = rx_.borrow_and_update();
      std::lock_guard lock(mutex_);
      seen_.push_back(value);
    }
  }

  // What was recorded so far, in order.
  std::vector<ServiceStatus> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Waits (bounded, generously: only a failing test waits that long) until `pred` holds for the
  // latest recorded value; everything recorded before it stays in seen().
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds timeout = 30s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        if (pred(seen_.back())) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  orvane::core::async::WatchReceiver<ServiceStatus> rx_;
  mutable std::mutex mutex_;
  std::vector<ServiceStatus> seen_;
};

inline bool is_listening_on(const ServiceStatus& s, std::uint16_t port) {
  auto* l = std::get_if<status::Listening>(&s);
  return l != nullptr && l->port == port;
}

template <class T>
bool is(const ServiceStatus& s) {
  return std::holds_alternative<T>(s);
}

// One service instance: its runtime (two threads, started only after the recorder is in
// place, so that no status value is missed at the start) and its handle.
class Instance {
 public:
  // Without a pairing UI of its own, a scripted one that finds no pairing window open.
  explicit Instance(orvane::core::ServiceConfig config, std::shared_ptr<orvane::core::PairingUi> pairing_ui = nullptr)
      : config_(std::move(config)),
        pairing_ui_(pairing_ui ? std::move(pairing_ui) : std::make_shared<orvane::test::FakePairingUi>()) {}

  ~Instance() {
    stop();
    // The recorder waits on the status watch for ever; the runtime is stopped under it.
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // Starts the service; false (with the error kept) when the start failed.
  bool start() {
    auto started = orvane::core::service_start_body(io_.get_executor(), config_, pairing_ui_);
    if (!started) {
      error_ = started.error().message;
      return false;
    }
    handle_.emplace(std::move(*started));
    shared_ = handle_->shared;
    recorder_.emplace(handle_->shared->status.subscribe());
    events_.emplace(handle_->shared->events.subscribe());
    asio::co_spawn(io_, recorder_->run(), asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    return true;
  }

  // Stops the service; false when the stop did not return within 30 s (a hang: the shutdown
  // itself is bounded by a few seconds).
  bool stop() {
    if (!handle_) return true;
    auto handle = std::move(*handle_);
    handle_.reset();
    auto done = std::async(std::launch::async, [h = std::move(handle)]() mutable {
      orvane::core::service_stop_block(std::move(h));
    });
    return done.wait_for(30s) == std::future_status::ready;
  }

  // Drops the handle without the stop.
  void drop_handle() { handle_.reset(); }

  // The next service event within the time-out.
  std::optional<orvane::core::ServiceEvent> next_event(std::chrono::milliseconds timeout = 20s) {
    auto got = asio::co_spawn(io_, events_->receive(), asio::use_future);
    if (got.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    auto received = got.get();
    if (auto* e = std::get_if<0>(&received)) return *e;
    return std::nullopt;
  }

  std::shared_ptr<orvane::core::ServerState> server_state() {
    std::lock_guard lock(shared_->running_mutex);
    return shared_->running ? shared_->running->state : nullptr;
  }

  orvane::test::Fingerprint fingerprint() {
    auto lock = shared_->identity->lock();
    auto fp = orvane::core::certificate_fingerprint(*shared_->identity);
    orvane::test::Fingerprint out{};
    std::copy(fp.begin(), fp.end(), out.begin());
    return out;
  }

  std::string pc_id() {
    auto lock = shared_->identity->lock();
    return shared_->identity->pc_id;
  }

  // The handle while the service runs (between start() and stop()).
  const ServiceHandle& handle() const { return *handle_; }

  const StatusRecorder& status() const { return *recorder_; }
  // The status the service holds at this moment (the recorder may not have seen it yet).
  ServiceStatus status_now() const { return shared_->status.current(); }
  const std::string& error() const { return error_; }
  std::shared_ptr<orvane::core::ServiceShared> shared() const { return shared_; }

 private:
  orvane::core::ServiceConfig config_;
  asio::io_context io_;
  // Let go before the runtime: its questions' answer channels belong to it.
  std::shared_ptr<orvane::core::PairingUi> pairing_ui_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{io_.get_executor()};
  std::vector<std::thread> threads_;
  std::optional<ServiceHandle> handle_;
  std::shared_ptr<orvane::core::ServiceShared> shared_;
  std::optional<StatusRecorder> recorder_;
  std::optional<orvane::core::async::BroadcastReceiver<orvane::core::ServiceEvent>> events_;
  std::string error_;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace();
    root_ = temp_->path();
    orvane::test::use_protection_key_in(root_ / "user-key");
    base_ = orvane::test::free_port_run(5);
    ASSERT_NE(base_, 0);
  }

  void TearDown() override { temp_.reset(); }

  // Three TCP ports from base_, discovery on base_ + 4, short retry pauses.
  orvane::core::ServiceConfig config(const std::string& folder = "config") {
    auto c = orvane::core::default_service_config(root_ / folder);
    c.bind_address = loopback;
    c.tcp_ports = {base_, static_cast<std::uint16_t>(base_ + 1), static_cast<std::uint16_t>(base_ + 2)};
    c.discovery_port = static_cast<std::uint16_t>(base_ + 4);
    c.retry_backoff = {30ms, 60ms};
    c.relay.reset();
    return c;
  }

  // Occupies a TCP port on loopback as another program would (listening).
  asio::ip::tcp::acceptor occupy(std::uint16_t port) {
    asio::ip::tcp::acceptor a(other_io_, asio::ip::tcp::endpoint(loopback, port), false);
    a.listen();
    return a;
  }

  orvane::test::TestTlsClient::Options tls_to(Instance& instance, std::uint16_t port) {
    orvane::test::TestTlsClient::Options o;
    o.port = port;
    o.fingerprint = instance.fingerprint();
    return o;
  }

  std::optional<orvane::test::TempFolder> temp_;
  fs::path root_;
  std::uint16_t base_ = 0;
  asio::io_context other_io_;
};

}  // namespace orvane::test::service
