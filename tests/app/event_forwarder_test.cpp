#include "app/event_forwarder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/eventually.hpp"
#include "support/fake_desktop.hpp"

namespace {

namespace asio = boost::asio;
namespace app = orvane::app;
namespace core = orvane::core;
using orvane::test::describe_event;
using orvane::test::describe_events;
using orvane::test::RecordingProxy;
using Strings = std::vector<std::string>;

struct Row {
  core::ServiceEvent event;
  std::optional<bool> viewing;
  std::optional<std::string> notice;
};

TEST(ForwardEvent, EachServiceEventGivesItsViewingChangeAndNotice) {
  const std::vector<Row> rows = {
      {core::ServerListening{47811}, std::nullopt, std::nullopt},
      // A phone that connects is not watching yet, whatever was missed before.
      {core::PhoneConnected{"id", "Pixel"}, false, std::nullopt},
      {core::PhoneGone{"id"}, false, std::nullopt},
      {core::PhoneReplaced{"old", "new"}, false, std::nullopt},
      {core::UnusedEvent{}, std::nullopt, std::nullopt},
      {core::ViewOpened{"id"}, true, "ViewStarted"},
      {core::ViewClosed{"id"}, false, std::nullopt},
      {core::OutsideConnected{"id", "Galaxy"}, std::nullopt, "RemoteConnected(Galaxy)"},
      {core::RelayStatusChanged{core::RelayStatus::registered}, std::nullopt, std::nullopt},
      {core::RelayIdentityConflict{}, std::nullopt, "RelayConflict"},
      {core::RdpTunnelOpened{"id", "Tab", true}, std::nullopt, "RdpAccessNotice(Tab,outside)"},
      {core::RdpTunnelOpened{"id", "Tab", false}, std::nullopt, "RdpAccessNotice(Tab,home)"},
      {core::RdpTunnelClosed{"id", "Tab", 1, 2, true}, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event.index());
    auto forwarded = app::forward_event(row.event);
    EXPECT_EQ(forwarded.viewing, row.viewing);
    std::optional<std::string> notice;
    if (forwarded.notice) notice = describe_event(*forwarded.notice);
    EXPECT_EQ(notice, row.notice);
  }
}

// The channels of a service, the forwarder on a runtime of its own and what it posted.
class ForwarderTest : public ::testing::Test {
 protected:
  ForwarderTest() {
    auto [status_tx, status_rx] = core::async::make_watch<core::ServiceStatus>(core::service_status::Starting{});
    auto [events_tx, events_rx] = core::async::make_broadcast<core::ServiceEvent>(core::service_event_capacity);
    status_tx_.emplace(std::move(status_tx));
    events_tx_.emplace(std::move(events_tx));
    status_rx_.emplace(std::move(status_rx));
    events_rx_.emplace(std::move(events_rx));
  }

  ~ForwarderTest() override {
    status_tx_.reset();
    events_tx_.reset();
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    done_ = asio::co_spawn(io_,
                           app::forward_service_events(std::move(*status_rx_), std::move(*events_rx_), flag_, proxy_),
                           asio::use_future);
    thread_ = std::thread([this] { io_.run(); });
  }

  bool ended() { return done_.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }

  Strings posted() const { return describe_events(proxy_->posted()); }

  asio::io_context io_;
  std::optional<core::async::WatchSender<core::ServiceStatus>> status_tx_;
  std::optional<core::async::BroadcastSender<core::ServiceEvent>> events_tx_;
  std::optional<core::async::WatchReceiver<core::ServiceStatus>> status_rx_;
  std::optional<core::async::BroadcastReceiver<core::ServiceEvent>> events_rx_;
  app::ViewingFlag flag_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<RecordingProxy> proxy_ = std::make_shared<RecordingProxy>();
  std::future<void> done_;
  std::thread thread_;
};

TEST_F(ForwarderTest, BurstOverCapacityGivesOneRefreshForTheGapThenTheHeldEvents) {
  // 36 lost, 64 still held when the forwarder first reads.
  for (int i = 0; i < 36; ++i) events_tx_->send(core::OutsideConnected{"id", "lost-" + std::to_string(i)});
  for (int i = 0; i < 64; ++i) events_tx_->send(core::RdpTunnelOpened{"id", "held-" + std::to_string(i), false});
  events_tx_.reset();  // closed after the held events
  start();
  ASSERT_TRUE(ended());

  Strings expected{"Refresh"};
  for (int i = 0; i < 64; ++i) {
    expected.push_back("RdpAccessNotice(held-" + std::to_string(i) + ",home)");
    expected.push_back("Refresh");
  }
  EXPECT_EQ(posted(), expected);
}

TEST_F(ForwarderTest, ViewingFlagFollowsTheViewAndIsClearedByANewPhone) {
  struct Step {
    core::ServiceEvent event;
    bool viewing;
  };
  const std::vector<Step> steps = {
      {core::ViewOpened{"a"}, true},     {core::ViewClosed{"a"}, false},  {core::ViewOpened{"a"}, true},
      {core::PhoneGone{"a"}, false},     {core::ViewOpened{"a"}, true},   {core::PhoneReplaced{"a", "b"}, false},
      {core::ViewOpened{"b"}, true},     {core::RelayStatusChanged{}, true},
      // The ViewClosed of "b" was lost in a gap: the next phone still starts not watching.
      {core::PhoneConnected{"c", "C"}, false},
  };
  start();
  std::size_t posts = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.event.index());
    posts += std::holds_alternative<core::ViewOpened>(step.event) ? 2 : 1;
    events_tx_->send(step.event);
    ASSERT_TRUE(orvane::test::eventually([&] { return proxy_->posted().size() == posts; }));
    EXPECT_EQ(flag_->load(), step.viewing);
  }
  EXPECT_EQ(proxy_->posted().size(), posts);
}

TEST_F(ForwarderTest, StatusChangeGivesRefreshAndItsSenderGoneEndsTheTask) {
  start();
  status_tx_->send(core::service_status::Listening{47811});
  ASSERT_TRUE(orvane::test::eventually([&] { return posted() == Strings{"Refresh"}; }));
  status_tx_.reset();
  ASSERT_TRUE(ended());
  EXPECT_EQ(posted(), Strings{"Refresh"});
}

TEST_F(ForwarderTest, FailedPostEndsTheTaskWithoutRefresh) {
  proxy_->close();
  start();
  events_tx_->send(core::ViewOpened{"a"});
  ASSERT_TRUE(ended());
  EXPECT_TRUE(posted().empty());
  EXPECT_TRUE(flag_->load());  // set before the notice was posted
}

TEST_F(ForwarderTest, FailedRefreshAfterANoticeEndsTheTask) {
  proxy_->fail_after(1);
  start();
  events_tx_->send(core::RelayIdentityConflict{});
  ASSERT_TRUE(ended());
  EXPECT_EQ(posted(), Strings{"RelayConflict"});
}

}  // namespace
