#include "core/tunnel/rdp_status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "core/identity/identity_store.hpp"
#include "core/platform.hpp"
#include "core/server/server_state.hpp"
#include "core/service/service_config.hpp"
#include "support/temp_folder.hpp"

namespace orvane::core {
namespace {

namespace fs = std::filesystem;
using proto::RdpAvailability;

constexpr std::uint32_t supported = 1u << 16;
constexpr std::uint32_t enabled = 1u << 24;

TEST(RdpStatusFromProbe, Table) {
  struct Case {
    const char* name;
    bool allow_rdp;
    std::optional<std::uint32_t> bits;
    RdpStatus expected;
  };
  const Case cases[] = {
      {"ready", true, 3389 | supported | enabled, {3389, RdpAvailability::Ready}},
      {"present but switched off", true, 3390 | supported, {3390, RdpAvailability::Disabled}},
      {"edition cannot host it", true, 3389, {3389, RdpAvailability::Unsupported}},
      {"enabled bit alone is not enough", true, 3389 | enabled, {3389, RdpAvailability::Unsupported}},
      {"setting off beats a ready probe, port kept", false, 3389 | supported | enabled,
       {3389, RdpAvailability::Off}},
      {"setting off, nothing there", false, 0, {0, RdpAvailability::Off}},
      {"no probe", true, std::nullopt, {0, RdpAvailability::Unsupported}},
      {"no probe, setting off", false, std::nullopt, {0, RdpAvailability::Off}},
      {"highest port, other bits ignored", true, 0xFFFFu | supported | enabled | (1u << 20) | (1u << 31),
       {65535, RdpAvailability::Ready}},
      {"port 0 but ready", true, supported | enabled, {0, RdpAvailability::Ready}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rdp_status_from_probe(c.allow_rdp, c.bits), c.expected);
  }
}

class FakeProbe : public RdpProbe {
 public:
  std::uint32_t probe_rdp_availability() override {
    ++calls;
    if (on_probe) on_probe();
    return bits.load();
  }
  std::atomic<std::uint32_t> bits{0};
  std::atomic<int> calls{0};
  std::function<void()> on_probe;
};

class RemoteScreenStatus : public ::testing::Test {
 protected:
  RemoteScreenStatus() {
    test::use_protection_key_in(dir_.path());
    auto store = load_or_create(dir_.path());
    EXPECT_TRUE(store.has_value());
    identity_ = std::move(*store);
    config_ = default_service_config(dir_.path());
    probe_ = std::make_shared<FakeProbe>();
  }

  void set_allow_rdp(bool allow) {
    auto lock = identity_->lock();
    Settings settings = read_settings(*identity_);
    settings.allow_rdp = allow;
    ASSERT_TRUE(save_settings(*identity_, settings).has_value());
  }

  test::TempFolder dir_;
  std::shared_ptr<IdentityStore> identity_;
  ServiceConfig config_;
  std::shared_ptr<FakeProbe> probe_;
};

TEST_F(RemoteScreenStatus, ReadsTheSettingAndAsksTheProbeEveryTime) {
  probe_->bits = 3389 | supported | enabled;
  config_.rdp_probe = probe_;
  // The probe may read the store itself (the desktop application's probe does not, but nothing
  // stops one); the setting's lock must be free by then.
  probe_->on_probe = [this] { auto lock = identity_->lock(); };

  set_allow_rdp(true);
  EXPECT_EQ(remote_screen_status(config_, *identity_), (RdpStatus{3389, RdpAvailability::Ready}));
  set_allow_rdp(false);
  EXPECT_EQ(remote_screen_status(config_, *identity_), (RdpStatus{3389, RdpAvailability::Off}));
  EXPECT_EQ(probe_->calls.load(), 2) << "the probe runs whatever allowRdp says";
}

TEST_F(RemoteScreenStatus, WithoutAProbe) {
  set_allow_rdp(true);
  EXPECT_EQ(remote_screen_status(config_, *identity_), (RdpStatus{0, RdpAvailability::Unsupported}));
  set_allow_rdp(false);
  EXPECT_EQ(remote_screen_status(config_, *identity_), (RdpStatus{0, RdpAvailability::Off}));
}

TEST_F(RemoteScreenStatus, RefreshWakesSessionsOnlyOnAChange) {
  set_allow_rdp(true);
  probe_->bits = 3389 | supported;
  config_.rdp_probe = probe_;
  auto shutdown = async::make_watch<bool>(false);
  ServerStateParts parts;
  parts.config = config_;
  parts.identity = identity_;
  parts.rdp_status = remote_screen_status(config_, *identity_);
  auto state = make_server_state(shutdown.second, std::move(parts));
  auto session = state->rdp_status.subscribe();

  EXPECT_FALSE(refresh_rdp_status(*state));
  EXPECT_FALSE(refresh_rdp_status(*state));
  EXPECT_FALSE(session.has_changed()) << "an unchanged probe wakes nobody";

  probe_->bits = 3389 | supported | enabled;  // switched on in Windows
  EXPECT_TRUE(refresh_rdp_status(*state));
  EXPECT_FALSE(refresh_rdp_status(*state));
  EXPECT_TRUE(session.has_changed());
  EXPECT_EQ(session.borrow_and_update(), (RdpStatus{3389, RdpAvailability::Ready}));
  EXPECT_FALSE(session.has_changed()) << "the repeat bumped nothing";

  probe_->bits = 3390 | supported | enabled;  // only the port moved
  EXPECT_TRUE(refresh_rdp_status(*state));
  EXPECT_EQ(session.borrow_and_update(), (RdpStatus{3390, RdpAvailability::Ready}));

  set_allow_rdp(false);
  EXPECT_TRUE(refresh_rdp_status(*state));
  EXPECT_EQ(session.borrow_and_update(), (RdpStatus{3390, RdpAvailability::Off}));
}

}  // namespace
}  // namespace orvane::core
