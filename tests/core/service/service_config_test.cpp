#include "core/service/service_config.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_platform.hpp"

namespace orvane::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ServiceConfig, DefaultsMatchTheCompiledInValues) {
  const auto config = default_service_config("/tmp/orvane-settings");

  EXPECT_EQ(config.settings_dir, std::filesystem::path{"/tmp/orvane-settings"});
  EXPECT_EQ(config.tcp_ports, (std::vector<std::uint16_t>{47811, 47812, 47813, 47814, 47815}));
  EXPECT_EQ(config.discovery_port, 47810);
  EXPECT_FALSE(config.bt_address.has_value());
  EXPECT_EQ(config.idle_timeout, seconds{6});
  EXPECT_EQ(config.preauth_timeout, seconds{10});
  EXPECT_EQ(config.confirm_window, seconds{120});
  EXPECT_EQ(config.pairing_lockout, seconds{600});
  EXPECT_EQ(config.reveal_timeout, seconds{10});
  EXPECT_EQ(config.min_entry_time, seconds{2});
  EXPECT_EQ(config.rdp_probe_timeout, seconds{3});
  EXPECT_EQ(config.preauth_total, 16u);
  EXPECT_EQ(config.preauth_per_address, 4u);
  EXPECT_EQ(config.relay_sessions, 4u);
  EXPECT_EQ(config.rdp_attempts, 6u);
  EXPECT_EQ(config.wake_attempts, 10u);
  EXPECT_EQ(config.retry_backoff, (std::vector<nanoseconds>{seconds{1}, seconds{2}, seconds{5}, seconds{10}}));

  // 0.0.0.0: the listener and discovery accept on every IPv4 interface.
  EXPECT_TRUE(config.bind_address.is_v4());
  EXPECT_TRUE(config.bind_address.is_unspecified());
  EXPECT_EQ(config.bind_address.to_string(), "0.0.0.0");

  EXPECT_EQ(config.screen_source, nullptr);
  EXPECT_EQ(config.input_sink, nullptr);
  EXPECT_EQ(config.rdp_probe, nullptr);
  EXPECT_EQ(config.network_info, nullptr);
  EXPECT_EQ(config.power_handler, nullptr);
}

TEST(ServiceConfig, RelayedViewDefaults) {
  const auto view = default_service_config({}).view_defaults;
  EXPECT_EQ(view.byte_budget, std::optional<std::uint64_t>{120'000});
  EXPECT_EQ(view.longest_side, std::optional<std::uint32_t>{640});
  EXPECT_EQ(view.frame_interval, milliseconds{100});
  EXPECT_EQ(view.active_time, seconds{2});
  EXPECT_EQ(view.settling_time, seconds{10});
  EXPECT_EQ(view.slow_interval, std::optional<nanoseconds>{seconds{1}});
  EXPECT_EQ(view.jpeg_quality[0], 40);
  EXPECT_EQ(view.jpeg_quality[1], 70);
}

TEST(ServiceConfig, RelayIsPresentWithItsDefaults) {
  const auto config = default_service_config({});
  ASSERT_TRUE(config.relay.has_value());
  const auto& relay = *config.relay;
  EXPECT_EQ(relay, default_relay_config());
  EXPECT_TRUE(relay.url.starts_with("wss://"));
  EXPECT_TRUE(relay.url.ends_with("/orvane/relay/v1"));
  EXPECT_EQ(relay.backoff, (std::vector<nanoseconds>{seconds{2}, seconds{5}, seconds{15}, seconds{30}}));
  EXPECT_EQ(relay.ping_interval, seconds{25});
  EXPECT_EQ(relay.answer_timeout, seconds{15});
  EXPECT_EQ(relay.conflict_pause, seconds{60});
  EXPECT_EQ(relay.connect_timeout, seconds{10});
  EXPECT_EQ(relay.send_timeout, seconds{30});
}

TEST(ServiceConfig, CopiesShareThePlatformInterfaces) {
  struct Probe : RdpProbe {
    std::uint32_t probe_rdp_availability() override { return 3389; }
  };
  auto config = default_service_config({});
  config.rdp_probe = std::make_shared<Probe>();
  const ServiceConfig copy = config;
  EXPECT_EQ(copy.rdp_probe, config.rdp_probe);
  EXPECT_EQ(config.rdp_probe.use_count(), 2);
}

TEST(ServiceConfig, HoldsTheFivePlatformInterfacesStartUpFillsIn) {
  auto config = default_service_config({});
  auto power = std::make_shared<test::FakePowerHandler>();
  auto network = std::make_shared<test::FakeNetworkInfo>();
  config.screen_source = std::make_shared<test::FakeScreenSource>();
  config.input_sink = std::make_shared<test::FakeInputSink>();
  config.rdp_probe = std::make_shared<test::FakeRdpProbe>(test::FakeRdpProbe::bits(3389, true, false));
  config.network_info = network;
  config.power_handler = power;

  const ServiceConfig copy = config;
  copy.power_handler->handle_power_request(PowerAction::Restart, "폰");
  EXPECT_EQ(power->requests(), (std::vector<test::FakePowerHandler::Request>{{PowerAction::Restart, "폰"}}));
  EXPECT_EQ(copy.rdp_probe->probe_rdp_availability(), 3389u | rdp_probe_bits::supported);
  EXPECT_TRUE(copy.network_info->list_network_adapters().empty());
  EXPECT_EQ(network->list_calls(), 1);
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
  const std::vector<nanoseconds> defaults{seconds{1}, seconds{2}, seconds{5}, seconds{10}};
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

TEST(RetryPause, WorksOnTheConfiguredList) {
  const auto config = default_service_config({});
  std::vector<nanoseconds> waited;
  for (std::uint32_t n = 1; n <= 6; ++n) waited.push_back(retry_pause(config.retry_backoff, n));
  EXPECT_EQ(waited, (std::vector<nanoseconds>{seconds{1}, seconds{2}, seconds{5}, seconds{10}, seconds{10},
                                              seconds{10}}));
}

}  // namespace
}  // namespace orvane::core
