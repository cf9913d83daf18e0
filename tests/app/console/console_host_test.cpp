// The console host's command line, settings folder and terminal texts.

#include "app/console/console_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace {

namespace asio = boost::asio;
namespace console = orvane::app::console;
namespace fs = std::filesystem;
namespace status = orvane::core::service_status;

std::expected<console::ConsoleOptions, std::string> parse(std::vector<std::string_view> args) {
  return console::parse_console_args(args);
}

TEST(ConsoleArgs, ReadsTheOptionsAndRefusesBadOnes) {
  auto none = parse({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->settings);
  EXPECT_FALSE(none->bind);

  auto both = parse({"--settings", "/tmp/o pc", "--bind", "127.0.0.1"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->settings, fs::path("/tmp/o pc"));
  EXPECT_EQ(both->bind, boost::asio::ip::make_address("127.0.0.1"));
  EXPECT_TRUE(parse({"--help"})->help);
  EXPECT_FALSE(none->rdp_port);
  auto rdp = parse({"--rdp-port", "13389"});
  ASSERT_TRUE(rdp);
  EXPECT_EQ(rdp->rdp_port, std::uint16_t{13389});
  EXPECT_EQ(console::ConsoleRdpProbe(13389).probe_rdp_availability(),
            13389u | orvane::core::rdp_probe_bits::supported | orvane::core::rdp_probe_bits::enabled);

  for (const auto& bad : std::vector<std::vector<std::string_view>>{
           {"--settings"}, {"--settings", ""}, {"--bind", "not-an-address"}, {"--bind"}, {"--verbose"}, {"extra"},
           {"--rdp-port"}, {"--rdp-port", "0"}, {"--rdp-port", "65536"}, {"--rdp-port", "33x"}, {"--rdp-port", "-1"}}) {
    EXPECT_FALSE(parse(bad)) << bad[0];
  }
}

TEST(ConsoleSettingsDir, FollowsTheUsersConfigurationFolderAndNeverASharedOne) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<std::string> user_home;  // from the user database
    std::optional<fs::path> option;
    std::optional<fs::path> expected;      // none: refused
  };
  // Absolute on every platform.
  const fs::path root = fs::temp_directory_path();
  const std::string cfg = (root / "cfg").string();
  const std::string home = (root / "home").string();
  const std::string db_home = (root / "db").string();
  const std::vector<Case> cases = {
      {"XDG first", {{"XDG_CONFIG_HOME", cfg}, {"HOME", home}}, db_home, std::nullopt,
       root / "cfg" / "Orvane PC" / "config"},
      {"HOME", {{"HOME", home}}, db_home, std::nullopt, root / "home" / ".config" / "Orvane PC" / "config"},
      {"a relative XDG_CONFIG_HOME is invalid and ignored", {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", home}}, db_home,
       std::nullopt, root / "home" / ".config" / "Orvane PC" / "config"},
      {"the option wins", {{"XDG_CONFIG_HOME", cfg}}, std::nullopt, root / "given", root / "given"},
      {"HOME unset: the user database", {}, db_home, std::nullopt, root / "db" / ".config" / "Orvane PC" / "config"},
      {"HOME empty: the user database", {{"HOME", ""}}, db_home, std::nullopt,
       root / "db" / ".config" / "Orvane PC" / "config"},
      {"no home anywhere", {}, std::nullopt, std::nullopt, std::nullopt},
      {"no home anywhere, an empty one in the database", {{"HOME", ""}}, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    console::ConsoleOptions options;
    options.settings = c.option;
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto dir = console::console_settings_dir(options, env, [&] { return c.user_home; });
    if (c.expected) {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(*dir, *c.expected);
    } else {
      ASSERT_FALSE(dir) << *dir;
      EXPECT_NE(dir.error().find("--settings"), std::string::npos) << "the error says how to go on";
    }
  }
}

TEST(ConsoleTexts, NameEveryStatusWithItsNumbers) {
  namespace s = orvane::core::service_status;
  EXPECT_EQ(console::describe_status(s::Starting{}), "상태: 시작하는 중");
  EXPECT_EQ(console::describe_status(s::Listening{47812}), "상태: 포트 47812에서 연결을 기다립니다");
  EXPECT_EQ(console::describe_status(s::Failed{3, "Address already in use"}),
            "상태: 서버를 열지 못했습니다 (연속 3번): Address already in use");
  EXPECT_EQ(console::describe_status(s::Failed{1, ""}), "상태: 서버를 열지 못했습니다 (연속 1번)");
  EXPECT_EQ(console::describe_status(s::Stopped{}), "상태: 멈췄습니다");
  EXPECT_EQ(console::describe_event(orvane::core::PhoneConnected{"d-1", "갤럭시"}, false), "이벤트: 폰이 연결되었습니다: 갤럭시 (d-1)");
}

// The one printer of status and event lines, on a runtime thread of its own. A step waits until
// the printer has printed what it should have by then, as if it kept up; values sent before the
// printer runs are a printer that fell behind.
class ServiceLines : public ::testing::Test {
 protected:
  using ServiceStatus = orvane::core::ServiceStatus;

  ServiceLines() {
    auto [status_tx, status_rx] = orvane::core::async::make_watch<ServiceStatus>(status::Starting{});
    auto [events_tx, events_rx] = orvane::core::async::make_broadcast<orvane::core::ServiceEvent>(64);
    status_.emplace(std::move(status_tx));
    events_.emplace(std::move(events_tx));
    status_rx_.emplace(std::move(status_rx));
    events_rx_.emplace(std::move(events_rx));
  }

  ~ServiceLines() override {
    status_.reset();
    events_.reset();
    work_.reset();
    if (runner_.joinable()) runner_.join();
  }

  void start_printer() {
    asio::co_spawn(io_,
                   console::print_service_lines(
                       std::move(*status_rx_), std::move(*events_rx_),
                       [this](const std::string& line) { add(line); },
                       [this](std::uint16_t port) { add("(offer on " + std::to_string(port) + ")"); }),
                   [this](std::exception_ptr) { add("(end)"); });
    runner_ = std::thread([this] { io_.run(); });
  }

  // Waits (bounded) until `count` lines were printed.
  bool wait_lines(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= count; });
  }

  // The service went away: both channels close.
  void release_service() {
    status_.reset();
    events_.reset();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::optional<orvane::core::async::WatchSender<ServiceStatus>> status_;
  std::optional<orvane::core::async::BroadcastSender<orvane::core::ServiceEvent>> events_;

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::optional<orvane::core::async::WatchReceiver<ServiceStatus>> status_rx_;
  std::optional<orvane::core::async::BroadcastReceiver<orvane::core::ServiceEvent>> events_rx_;
  std::thread runner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST_F(ServiceLines, PrintsInTheOrderThingsHappenedAndStoppedLast) {
  start_printer();
  ASSERT_TRUE(wait_lines(1));
  status_->send(status::Failed{1, "Address already in use"});
  ASSERT_TRUE(wait_lines(2));
  // The server loop sets the status, then sends the listening event.
  status_->send(status::Listening{47811});
  events_->send(orvane::core::ServerListening{47811});
  ASSERT_TRUE(wait_lines(5));
  events_->send(orvane::core::PhoneConnected{"d-1", "갤럭시"});
  ASSERT_TRUE(wait_lines(6));
  // The last events are forwarded before the status turns Stopped; the printer may see Stopped first.
  events_->send(orvane::core::PhoneGone{"d-1"});
  status_->send(status::Stopped{});
  ASSERT_TRUE(wait_lines(7));
  release_service();
  ASSERT_TRUE(wait_lines(9));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "상태: 시작하는 중",
                         "상태: 서버를 열지 못했습니다 (연속 1번): Address already in use",
                         "상태: 포트 47811에서 연결을 기다립니다",
                         "(offer on 47811)",
                         "이벤트: 서버가 포트 47811에서 열렸습니다",
                         "이벤트: 폰이 연결되었습니다: 갤럭시 (d-1)",
                         "이벤트: 폰 연결이 끝났습니다: d-1",
                         "상태: 멈췄습니다",
                         "(end)",
                     }));
}

TEST_F(ServiceLines, APrinterThatFellBehindStillPrintsEveryEventBeforeStopped) {
  status_->send(status::Listening{47812});
  events_->send(orvane::core::ServerListening{47812});
  events_->send(orvane::core::PhoneConnected{"d-2", "폰"});
  status_->send(status::Stopped{});
  release_service();
  start_printer();
  ASSERT_TRUE(wait_lines(4));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "이벤트: 서버가 포트 47812에서 열렸습니다",
                         "이벤트: 폰이 연결되었습니다: 폰 (d-2)",
                         "상태: 멈췄습니다",
                         "(end)",
                     }));
}

}  // namespace
