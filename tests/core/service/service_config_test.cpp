#include "core/service/service_config.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// What phones rely on: where they find the PC, how long it waits for them, how many of them it
// lets wait at once and how often they may ask.
TEST(ServiceConfig, ThePortsDeadlinesAndLimitsPhonesRelyOn) {
  const auto config = default_service_config("/tmp/orvane-settings");
  EXPECT_EQ(config.settings_dir, std::filesystem::path{"/tmp/orvane-settings"});

  EXPECT_EQ(config.tcp_ports, (std::vector<std::uint16_t>{47811, 47812, 47813, 47814, 47815}));
  EXPECT_EQ(config.discovery_port, 47810);
  EXPECT_EQ(config.bind_address.to_string(), "0.0.0.0");

  EXPECT_EQ(config.idle_timeout, seconds{6});
  EXPECT_EQ(config.preauth_timeout, seconds{10});
  EXPECT_EQ(config.confirm_window, seconds{120});
  EXPECT_EQ(config.reveal_timeout, seconds{10});
  EXPECT_EQ(config.min_entry_time, seconds{2});
  EXPECT_EQ(config.pairing_lockout, seconds{600});

  EXPECT_EQ(config.preauth_total, 16u);
  EXPECT_EQ(config.preauth_per_address, 4u);
  EXPECT_EQ(config.relay_sessions, 4u);
  EXPECT_EQ(config.rdp_attempts, 6u);
  EXPECT_EQ(config.wake_attempts, 10u);
}

TEST(PowerActionName, TheWireWords) {
  EXPECT_EQ(power_action_name(PowerAction::Lock), "lock");
  EXPECT_EQ(power_action_name(PowerAction::Sleep), "sleep");
  EXPECT_EQ(power_action_name(PowerAction::Restart), "restart");
  EXPECT_EQ(power_action_name(PowerAction::Shutdown), "shutdown");
  EXPECT_EQ(static_cast<int>(PowerAction::Shutdown), 3);
}

struct PauseCase {
  std::vector<nanoseconds> pauses;
  std::uint32_t failures;
  nanoseconds expected;
};

TEST(RetryPause, PicksTheEntryOfTheFailureCountAndStaysOnTheLast) {
  const std::vector<nanoseconds> defaults = default_service_config({}).retry_backoff;
  const PauseCase cases[] = {
      {defaults, 0, seconds{1}},  // no failure yet counts as the first
      {defaults, 1, seconds{1}},
      {defaults, 2, seconds{2}},
      {defaults, 3, seconds{5}},
      {defaults, 4, seconds{10}},
      {defaults, 5, seconds{10}},
      {defaults, 4'294'967'295u, seconds{10}},
      {{}, 1, seconds{10}},
      {{}, 7, seconds{10}},
      {{milliseconds{250}}, 1, milliseconds{250}},
      {{milliseconds{250}}, 9, milliseconds{250}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_pause(c.pauses, c.failures), c.expected) << "failures " << c.failures << ", list of "
                                                             << c.pauses.size();
  }
}

}  // namespace
}  // namespace orvane::core
