// The console's power stand-in writes the request to the log and does nothing else.

#include "app/console/console_power_handler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console/console_host.hpp"
#include "app/console/console_screen.hpp"
#include "core/log/log.hpp"

namespace {

using orvane::core::PowerAction;
using orvane::core::log::Capture;
using orvane::core::log::Level;

TEST(ConsolePowerHandler, LogsEachRequestWithThePhonesName) {
  orvane::app::console::ConsolePowerHandler handler;
  Capture capture;
  handler.handle_power_request(PowerAction::Lock, "거실 폰");
  handler.handle_power_request(PowerAction::Sleep, "Test phone");
  handler.handle_power_request(PowerAction::Restart, "");
  handler.handle_power_request(PowerAction::Shutdown, "5f0c2b7e-3d1a-4c8e-9b6f-1a2d3e4f5a6b");

  std::vector<std::string> texts;
  for (const auto& e : capture.events()) {
    EXPECT_EQ(e.level, Level::info);
    EXPECT_EQ(e.target, "orvane_pc::console");
    texts.push_back(e.text);
  }
  const std::vector<std::string> expected = {
      "전원 요청: lock (거실 폰)",
      "전원 요청: sleep (Test phone)",
      "전원 요청: restart ()",
      "전원 요청: shutdown (5f0c2b7e-3d1a-4c8e-9b6f-1a2d3e4f5a6b)",
  };
  EXPECT_EQ(texts, expected) << "one line per request and nothing more (no countdown, no action)";
}

TEST(ConsoleServiceConfig, CarriesTheInputAndPowerStandIns) {
  orvane::app::console::ConsoleOptions options;
  options.bind = boost::asio::ip::make_address("127.0.0.1");
  const auto config = orvane::app::console::console_service_config("/tmp/orvane-console-config", options);
  EXPECT_TRUE(config.input_sink);
  EXPECT_TRUE(config.power_handler);
  EXPECT_EQ(config.bind_address, boost::asio::ip::make_address("127.0.0.1"));
  EXPECT_EQ(config.settings_dir, "/tmp/orvane-console-config");
  const auto screen = std::dynamic_pointer_cast<orvane::app::console::ConsoleScreenSource>(config.screen_source);
  ASSERT_TRUE(screen) << "the made-up screen";
  config.input_sink->move_mouse(10, -5);
  EXPECT_EQ(screen->cursor(), (orvane::core::CursorPosition{970, 535})) << "the phone's mouse moves its cursor";
}

}  // namespace
