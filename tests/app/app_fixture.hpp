#pragma once
// The event handler's tests: a real service in a temporary folder on a runtime of its own, the
// recording desktop and proxy, and the application state the handler works on.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app_handler.hpp"
#include "app/settings_actions.hpp"
#include "core/identity/identity_store.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_pairing_ui.hpp"
#include "support/service_fixture.hpp"

namespace orvane::test::app_fixture {

namespace app = orvane::app;
namespace core = orvane::core;
namespace asio = boost::asio;

class AppTest : public orvane::test::service::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    folder_ = root_ / "config";
  }

  void TearDown() override {
    desktop_->drop_threads();
    if (state_.service) core::service_stop_block(std::move(*state_.service));
    state_.service.reset();
    guard_.reset();
    for (auto& t : threads_) t.join();
    ServiceTest::TearDown();
  }

  // Starts the service and fills the state as main does.
  void start_service(std::shared_ptr<core::RdpProbe> rdp_probe = nullptr) {
    auto cfg = config();
    cfg.rdp_probe = std::move(rdp_probe);
    auto started = core::service_start_body(io_.get_executor(), cfg, std::make_shared<FakePairingUi>());
    ASSERT_TRUE(started) << started.error().message;
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    state_.service.emplace(std::move(*started));
    state_.desktop = desktop_;
    state_.proxy = proxy_;
    state_.relay_host = "relay.orvane.example";
  }

  // Service started and the loop's start handled.
  void start_app(std::shared_ptr<core::RdpProbe> rdp_probe = nullptr) {
    start_service(std::move(rdp_probe));
    handle(app::loop_event::Started{});
    desktop_->clear_calls();
  }

  template <class Event>
  app::ControlFlow handle(Event event) {
    if constexpr (std::is_same_v<Event, app::loop_event::Started> || std::is_same_v<Event, app::loop_event::Woken>) {
      return app::handle_app_event(state_, app::LoopEvent(event));
    } else {
      return app::handle_app_event(state_, app::LoopEvent(app::AppEvent(std::move(event))));
    }
  }
  app::ControlFlow act(app::TrayAction action) { return handle(app::AppEvent(app::app_event::Action{std::move(action)})); }

  core::IdentityStore& store() { return *state_.service->shared->identity; }
  core::Settings settings() { return app::current_settings(*state_.service); }
  void change_settings(const std::function<void(core::Settings&)>& change) {
    auto lock = store().lock();
    auto s = core::read_settings(store());
    change(s);
    ASSERT_TRUE(core::save_settings(store(), s));
  }
  // Makes every later write of "settings.json" fail: a folder with something in it stands in
  // its place, so the file can't be moved over it.
  void break_settings_file() {
    auto path = folder_ / core::kSettingsFile;
    std::filesystem::remove(path);
    std::filesystem::create_directories(path / "keep");
  }

  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  std::shared_ptr<RecordingProxy> proxy_ = std::make_shared<RecordingProxy>();
  app::AppState state_;
  std::filesystem::path folder_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

}  // namespace orvane::test::app_fixture
