// The running service on loopback: start, stop and restart in a temporary folder, the status
// values in order, the port list, the back-off, event forwarding and the pinned TLS handshake.

#include "core/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "core/log.hpp"
#include "core/server_loop.hpp"
#include "core/server_state.hpp"
#include "proto/codes.hpp"
#include "support/fake_pairing_ui.hpp"
#include "support/test_tls_client.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::core::ServiceHandle;
using orvane::core::ServiceStatus;
namespace status = orvane::core::service_status;

const auto loopback = asio::ip::make_address("127.0.0.1");

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

// Records every status value it sees, from the initial one on. A watch keeps only the latest
// value, so a value replaced before the recorder ran is missed; tests allow for that.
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

  std::vector<ServiceStatus> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Waits (bounded) until `pred` holds for the latest value.
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds timeout = 10s) const {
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

bool is_listening_on(const ServiceStatus& s, std::uint16_t port) {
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
  explicit Instance(orvane::core::ServiceConfig config) : config_(std::move(config)) {}

  ~Instance() {
    stop();
    // The recorder waits on the status watch for ever; the runtime is stopped under it.
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // Starts the service; false (with the error kept) when the start failed.
  bool start() {
    auto started = orvane::core::service_start_body(io_.get_executor(), config_,
                                                    std::make_shared<orvane::test::FakePairingUi>());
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

  // Stops the service; false when the stop did not return within 10 s.
  bool stop() {
    if (!handle_) return true;
    auto handle = std::move(*handle_);
    handle_.reset();
    auto done = std::async(std::launch::async, [h = std::move(handle)]() mutable {
      orvane::core::service_stop_block(std::move(h));
    });
    return done.wait_for(10s) == std::future_status::ready;
  }

  // Drops the handle without the stop.
  void drop_handle() { handle_.reset(); }

  // The next service event within the time-out.
  std::optional<orvane::core::ServiceEvent> next_event(std::chrono::milliseconds timeout = 5s) {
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

  const StatusRecorder& status() const { return *recorder_; }
  const std::string& error() const { return error_; }
  std::shared_ptr<orvane::core::ServiceShared> shared() const { return shared_; }

 private:
  orvane::core::ServiceConfig config_;
  asio::io_context io_;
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
    root_ = fs::temp_directory_path() / ("orvane-service-" + orvane::proto::encode_b64url(orvane::proto::random_16()));
    fs::create_directories(root_);
    set_env("ORVANE_DPAPI_KEY_FILE", (root_ / "user-key" / "dpapi.key").string());
    base_ = orvane::test::free_port_run(5);
    ASSERT_NE(base_, 0);
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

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

  fs::path root_;
  std::uint16_t base_ = 0;
  asio::io_context other_io_;
};

TEST_F(ServiceTest, StartsListensWithPinnedTlsAndStops) {
  Instance service(config());
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));

  // Exactly one listening event reaches the application per start.
  auto first = service.next_event();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, orvane::core::ServiceEvent(orvane::core::ServerListening{base_}));

  auto client = orvane::test::TestTlsClient::connect(tls_to(service, base_));
  ASSERT_TRUE(client) << client.error();
  // A client pinned to another certificate refuses the PC.
  auto wrong = tls_to(service, base_);
  wrong.fingerprint[0] ^= 0xFF;
  auto refused = orvane::test::TestTlsClient::connect(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "fingerprint mismatch");

  ASSERT_TRUE(service.stop());
  const auto seen = service.status().seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(is<status::Starting>(seen.front()));
  EXPECT_TRUE(is_listening_on(seen[seen.size() - 2], base_));
  EXPECT_TRUE(is<status::Stopped>(seen.back()));
  EXPECT_EQ(service.shared()->running, std::nullopt) << "the running-server record is emptied";

  // The listener is gone: the port can be bound again at once (as the service binds it).
  boost::system::error_code ec;
  asio::ip::tcp::acceptor again(other_io_);
  again.open(asio::ip::tcp::v4());
  again.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  again.bind(asio::ip::tcp::endpoint(loopback, base_), ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(ServiceTest, RestartsInTheSameFolderWithTheSameIdentity) {
  std::string first_id;
  orvane::test::Fingerprint first_fp{};
  {
    Instance service(config());
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));
    first_id = service.pc_id();
    first_fp = service.fingerprint();
    ASSERT_TRUE(service.stop());
  }
  Instance again(config());
  ASSERT_TRUE(again.start()) << again.error();
  ASSERT_TRUE(again.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }))
      << "the first port is free again after the stop";
  EXPECT_EQ(again.pc_id(), first_id);
  auto client = orvane::test::TestTlsClient::connect(tls_to(again, base_));
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(again.fingerprint(), first_fp);
}

TEST_F(ServiceTest, ASecondInstanceTakesTheNextFreePort) {
  Instance first(config("first"));
  ASSERT_TRUE(first.start()) << first.error();
  ASSERT_TRUE(first.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));
  auto c = config("second");
  c.discovery_port = static_cast<std::uint16_t>(base_ + 3);
  Instance second(c);
  ASSERT_TRUE(second.start()) << second.error();
  const std::uint16_t next = static_cast<std::uint16_t>(base_ + 1);
  ASSERT_TRUE(second.status().wait_for([&](auto& s) { return is_listening_on(s, next); }));
  // Each instance answers on its own port with its own certificate.
  EXPECT_TRUE(orvane::test::TestTlsClient::connect(tls_to(second, next)));
  EXPECT_TRUE(orvane::test::TestTlsClient::connect(tls_to(first, base_)));
  EXPECT_NE(first.fingerprint(), second.fingerprint());
}

TEST_F(ServiceTest, AllPortsTakenFailsWithBackOffThenListensOnAFreedPort) {
  orvane::core::log::Capture capture;
  auto a = occupy(base_);
  auto b = occupy(static_cast<std::uint16_t>(base_ + 1));
  auto c = occupy(static_cast<std::uint16_t>(base_ + 2));
  // What the system says about a taken port, as the log line must carry it.
  boost::system::error_code taken;
  {
    asio::ip::tcp::acceptor probe(other_io_);
    probe.open(asio::ip::tcp::v4());
    probe.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    probe.bind(asio::ip::tcp::endpoint(loopback, static_cast<std::uint16_t>(base_ + 2)), taken);
  }
  ASSERT_TRUE(taken);

  Instance service(config());
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([](auto& s) {
    auto* f = std::get_if<status::Failed>(&s);
    return f != nullptr && f->failures >= 3;
  }));
  // The third port is freed: the next attempt listens there.
  c.close();
  const std::uint16_t third = static_cast<std::uint16_t>(base_ + 2);
  ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, third); }));
  ASSERT_TRUE(service.stop());

  // Starting, then failures counting up one by one (a value may be missed), then listening.
  const auto seen = service.status().seen();
  EXPECT_TRUE(is<status::Starting>(seen.front()));
  std::uint32_t last = 0;
  std::size_t i = 1;
  for (; i < seen.size() && is<status::Failed>(seen[i]); ++i) {
    const auto n = std::get<status::Failed>(seen[i]).failures;
    EXPECT_GT(n, last);
    last = n;
  }
  EXPECT_GE(last, 3u);
  ASSERT_LT(i, seen.size());
  EXPECT_TRUE(is_listening_on(seen[i], third));

  const std::string expected = "서버를 열지 못했습니다: " + taken.message();
  std::size_t warnings = 0;
  for (const auto& e : capture.events()) {
    if (e.level == orvane::core::log::Level::warn && e.target == "orvane_core::service" && e.text == expected) {
      ++warnings;
    }
  }
  EXPECT_GE(warnings, 3u) << "one WARN per failed attempt, with the last port's error";
}

TEST_F(ServiceTest, StopDuringTheBackOffReturnsPromptlyWithStopped) {
  auto a = occupy(base_);
  auto b = occupy(static_cast<std::uint16_t>(base_ + 1));
  auto c = occupy(static_cast<std::uint16_t>(base_ + 2));
  auto cfg = config();
  cfg.retry_backoff = {std::chrono::hours(1)};
  Instance service(cfg);
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([](auto& s) { return s == ServiceStatus(status::Failed{1}); }));
  ASSERT_TRUE(service.stop()) << "the stop did not cut the hour-long pause short";
  ASSERT_TRUE(service.status().wait_for([](auto& s) { return is<status::Stopped>(s); }));
  const auto seen = service.status().seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], ServiceStatus(status::Failed{1}));
}

TEST_F(ServiceTest, AnEmptyPortListFailsWithNoPortAvailable) {
  orvane::core::log::Capture capture;
  auto cfg = config();
  cfg.tcp_ports.clear();
  Instance service(cfg);
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([](auto& s) { return is<status::Failed>(s); }));
  EXPECT_TRUE(capture.contains(orvane::core::log::Level::warn, "orvane_core::service",
                               "서버를 열지 못했습니다: no port available"));
}

TEST_F(ServiceTest, AnUnusableSettingsFolderFailsTheStartAndStartsNothing) {
  // The settings folder would have to be created inside a regular file.
  {
    std::ofstream blocker(root_ / "file");
  }
  auto cfg = orvane::core::default_service_config(root_ / "file" / "config");
  cfg.bind_address = loopback;
  cfg.tcp_ports = {base_};
  cfg.discovery_port = static_cast<std::uint16_t>(base_ + 4);
  asio::io_context io;
  auto started = orvane::core::service_start_body(io.get_executor(), cfg, std::make_shared<orvane::test::FakePairingUi>());
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().message.empty());
  EXPECT_EQ(io.poll(), 0u) << "no task was started";
  EXPECT_FALSE(fs::exists(root_ / "file" / "config"));
}

TEST_F(ServiceTest, DroppingTheHandleEndsBothServiceTasks) {
  Instance service(config());
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));
  service.drop_handle();
  EXPECT_TRUE(service.status().wait_for([](auto& s) { return is<status::Stopped>(s); }));
}

TEST_F(ServiceTest, ForwardsServerEventsButNeverAListeningEventFromAServer) {
  Instance service(config());
  ASSERT_TRUE(service.start()) << service.error();
  ASSERT_TRUE(service.status().wait_for([&](auto& s) { return is_listening_on(s, base_); }));
  ASSERT_EQ(service.next_event(), orvane::core::ServiceEvent(orvane::core::ServerListening{base_}));
  auto state = service.server_state();
  ASSERT_TRUE(state);
  orvane::core::publish_event(*state, orvane::core::ServerListening{1});
  orvane::core::publish_event(*state, orvane::core::PhoneGone{"phone-1"});
  orvane::core::publish_event(*state, orvane::core::RelayIdentityConflict{});
  EXPECT_EQ(service.next_event(), orvane::core::ServiceEvent(orvane::core::PhoneGone{"phone-1"}));
  EXPECT_EQ(service.next_event(), orvane::core::ServiceEvent(orvane::core::RelayIdentityConflict{}));
}

TEST(ServerLoopBind, TakesTheFirstPortThatBindsOrReportsTheLastError) {
  asio::io_context io;
  const std::uint16_t base = orvane::test::free_port_run(3);
  ASSERT_NE(base, 0);
  asio::ip::tcp::acceptor held(io, asio::ip::tcp::endpoint(loopback, base), false);
  held.listen();
  const std::vector<std::uint16_t> ports = {base, static_cast<std::uint16_t>(base + 1)};
  auto bound = orvane::core::bind_first_free(io.get_executor(), loopback, ports);
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ(bound->local_endpoint().port(), base + 1);

  auto none = orvane::core::bind_first_free(io.get_executor(), loopback, {base});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, asio::error::make_error_code(asio::error::address_in_use).message());
  auto empty = orvane::core::bind_first_free(io.get_executor(), loopback, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "no port available");
}

}  // namespace
