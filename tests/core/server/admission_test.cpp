#include "core/server/admission.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/identity/identity_store.hpp"
#include "core/server/server_state.hpp"
#include "core/service/service_config.hpp"
#include "support/temp_folder.hpp"

namespace orvane::core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

asio::ip::address addr(const char* text) { return asio::ip::make_address(text); }

class Admission : public ::testing::Test {
 protected:
  Admission() : shutdown_(async::make_watch<bool>(false)) {}

  // A server state whose identity store lives in the temporary folder.
  std::shared_ptr<ServerState> make_state(const ServiceConfig& config) {
    if (!identity_) {
      test::use_protection_key_in(dir_.path());
      auto store = load_or_create(dir_.path());
      EXPECT_TRUE(store.has_value());
      identity_ = std::move(*store);
    }
    ServerStateParts parts;
    parts.config = config;
    parts.identity = identity_;
    return make_server_state(shutdown_.second, std::move(parts));
  }
  std::shared_ptr<ServerState> make_state() { return make_state(default_service_config(dir_.path())); }

  // Outside access on or off, with or without a relay key.
  void set_outside_access(bool allow_remote) {
    auto lock = identity_->lock();
    Settings settings = read_settings(*identity_);
    settings.allow_remote = allow_remote;  // switching it on makes the relay key
    ASSERT_TRUE(save_settings(*identity_, settings).has_value());
  }

  test::TempFolder dir_;
  std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>> shutdown_;
  std::shared_ptr<IdentityStore> identity_;
};

TEST_F(Admission, PerAddressLimitAndItsRelease) {
  auto state = make_state();
  const auto a = addr("192.168.1.10");
  std::vector<PreauthSlot> held;
  for (int i = 0; i < 4; ++i) {
    auto slot = admit_preauth(state, a);
    ASSERT_TRUE(slot) << i;
    EXPECT_EQ(slot->kind(), PreauthSlot::Kind::local);
    EXPECT_EQ(slot->address(), a);
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(admit_preauth(state, a)) << "a fifth waiting connection from one address";
  EXPECT_TRUE(admit_preauth(state, addr("192.168.1.11"))) << "another address still gets in";

  // One of the four authenticating frees its place at once.
  release_preauth_slot(held[1]);
  EXPECT_FALSE(held[1].held());
  EXPECT_TRUE(admit_preauth(state, a));
}

TEST_F(Admission, TotalLimitAcrossAddresses) {
  auto state = make_state();
  std::vector<PreauthSlot> held;
  for (const char* a : {"10.0.0.1", "10.0.0.2", "fe80::1", "::ffff:192.168.0.9"}) {
    for (int i = 0; i < 4; ++i) {
      auto slot = admit_preauth(state, addr(a));
      ASSERT_TRUE(slot) << a << " #" << i;
      held.push_back(std::move(*slot));
    }
  }
  EXPECT_EQ(state->admission.preauth_count(), 16u);
  for (const char* a : {"10.0.0.1", "10.0.0.99", "::1", "172.16.0.1"}) {
    EXPECT_FALSE(admit_preauth(state, addr(a))) << "the seventeenth, from " << a;
  }
  held.pop_back();  // dropping a slot gives its place back
  EXPECT_TRUE(admit_preauth(state, addr("10.0.0.99")));
}

TEST_F(Admission, LimitsComeFromTheConfiguration) {
  ServiceConfig config = default_service_config(dir_.path());
  config.preauth_total = 3;
  config.preauth_per_address = 2;
  config.relay_sessions = 1;
  auto state = make_state(config);
  set_outside_access(true);
  auto s1 = admit_preauth(state, addr("10.1.1.1"));
  auto s2 = admit_preauth(state, addr("10.1.1.1"));
  EXPECT_TRUE(s1 && s2);
  EXPECT_FALSE(admit_preauth(state, addr("10.1.1.1")));
  auto s3 = admit_preauth(state, addr("10.1.1.2"));
  EXPECT_TRUE(s3);
  EXPECT_FALSE(admit_preauth(state, addr("10.1.1.3")));
  auto r1 = admit_relay_session(state);
  EXPECT_TRUE(r1);
  EXPECT_FALSE(admit_relay_session(state));
}

TEST_F(Admission, RelayAndLocalLimitsAreSeparate) {
  auto state = make_state();
  set_outside_access(true);
  std::vector<PreauthSlot> relay;
  for (int i = 0; i < 4; ++i) {
    auto slot = admit_relay_session(state);
    ASSERT_TRUE(slot) << i;
    EXPECT_EQ(slot->kind(), PreauthSlot::Kind::relay);
    EXPECT_FALSE(slot->address());
    relay.push_back(std::move(*slot));
  }
  EXPECT_FALSE(admit_relay_session(state)) << "a fifth relayed session";

  // Relayed sessions take nothing from the local limits...
  std::vector<PreauthSlot> local;
  for (int i = 0; i < 16; ++i) {
    auto slot = admit_preauth(state, addr(("10.0.0." + std::to_string(1 + i / 4)).c_str()));
    ASSERT_TRUE(slot) << i;
    local.push_back(std::move(*slot));
  }
  EXPECT_EQ(state->admission.relay_count(), 4u);
  // ...and local ones nothing from the relay limit: a relayed session that authenticated frees
  // its place while every local place is taken.
  release_preauth_slot(relay[0]);
  EXPECT_EQ(state->admission.relay_count(), 3u);
  EXPECT_EQ(state->admission.preauth_count(), 16u);
  EXPECT_TRUE(admit_relay_session(state));
}

TEST_F(Admission, RelayRefusedWithoutOutsideAccessOrAfterShutdown) {
  auto state = make_state();
  // A fresh store has outside access off and no relay key.
  EXPECT_FALSE(admit_relay_session(state));

  set_outside_access(true);
  EXPECT_TRUE(admit_relay_session(state));

  set_outside_access(false);
  EXPECT_FALSE(admit_relay_session(state)) << "allowRemote off";

  set_outside_access(true);
  shutdown_.first.send(true);
  EXPECT_FALSE(admit_relay_session(state)) << "after the shutdown signal";
  EXPECT_EQ(state->admission.relay_count(), 0u) << "a refusal counts nothing";
  // Local connections are not the relay's business.
  EXPECT_TRUE(admit_preauth(state, addr("10.0.0.1")));
}

TEST_F(Admission, SlotGivesItsPlaceBackExactlyOnce) {
  auto state = make_state();
  const auto a = addr("192.168.7.7");
  {
    auto slot = admit_preauth(state, a);
    ASSERT_TRUE(slot);
    PreauthSlot moved = std::move(*slot);
    EXPECT_FALSE(slot->held());
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(state->admission.count_for(a), 1u);

    release_preauth_slot(moved);
    release_preauth_slot(moved);  // a second release changes nothing
    EXPECT_EQ(state->admission.count_for(a), 0u);
    EXPECT_EQ(state->admission.address_count(), 0u) << "the address leaves the table at 0";

    // Another connection's place is not taken by the repeated release or the destructors below.
    auto other = admit_preauth(state, a);
    ASSERT_TRUE(other);
    PreauthSlot target = std::move(*admit_preauth(state, a));
    target = std::move(*other);  // assigning over a held slot releases that one first
    EXPECT_EQ(state->admission.count_for(a), 1u);
    EXPECT_EQ(state->admission.preauth_count(), 1u);
  }
  EXPECT_EQ(state->admission.preauth_count(), 0u);
  EXPECT_EQ(state->admission.count_for(a), 0u);
}

TEST_F(Admission, SlotKeepsTheServerStateAlive) {
  auto state = make_state();
  set_outside_access(true);
  auto slot = admit_relay_session(state);
  ASSERT_TRUE(slot);
  std::weak_ptr<ServerState> weak = state;
  state.reset();
  EXPECT_FALSE(weak.expired()) << "the connection still holds its place in this server";
  slot.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(Admission, ConcurrentAdmissionsNeverExceedTheLimits) {
  auto state = make_state();
  set_outside_access(true);
  const std::vector<asio::ip::address> addresses = {addr("10.0.0.1"), addr("10.0.0.2"), addr("10.0.0.3"),
                                                    addr("10.0.0.4"), addr("10.0.0.5"), addr("fd00::5")};
  constexpr int threads = 8;
  constexpr int rounds = 300;
  std::atomic<int> local_now{0}, relay_now{0};
  std::atomic<int> local_peak{0}, relay_peak{0};
  std::atomic<bool> over_per_address{false};
  std::mutex per_address_mutex;
  std::map<asio::ip::address, int> per_address_now;

  auto bump_peak = [](std::atomic<int>& peak, int value) {
    int seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
  };

  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      std::vector<PreauthSlot> mine;
      for (int i = 0; i < rounds; ++i) {
        if (rng() % 3 == 0 && !mine.empty()) {
          // Give one back (counted down before the release, so the tally never lags behind).
          std::size_t k = rng() % mine.size();
          if (mine[k].kind() == PreauthSlot::Kind::relay) {
            --relay_now;
          } else {
            std::lock_guard lock(per_address_mutex);
            --per_address_now[*mine[k].address()];
            --local_now;
          }
          mine.erase(mine.begin() + static_cast<long>(k));
          continue;
        }
        if (rng() % 4 == 0) {
          if (auto slot = admit_relay_session(state)) {
            bump_peak(relay_peak, ++relay_now);
            mine.push_back(std::move(*slot));
          }
        } else {
          const auto& a = addresses[rng() % addresses.size()];
          if (auto slot = admit_preauth(state, a)) {
            {
              std::lock_guard lock(per_address_mutex);
              if (++per_address_now[a] > 4) over_per_address = true;
            }
            bump_peak(local_peak, ++local_now);
            mine.push_back(std::move(*slot));
          }
        }
      }
      // Remaining slots are dropped here.
      for (auto& s : mine) {
        if (s.kind() == PreauthSlot::Kind::relay) {
          --relay_now;
        } else {
          std::lock_guard lock(per_address_mutex);
          --per_address_now[*s.address()];
          --local_now;
        }
      }
    });
  }
  for (auto& th : pool) th.join();

  EXPECT_LE(local_peak.load(), 16);
  EXPECT_LE(relay_peak.load(), 4);
  EXPECT_FALSE(over_per_address.load());
  EXPECT_GT(local_peak.load(), 4) << "the threads did overlap";
  EXPECT_EQ(state->admission.preauth_count(), 0u);
  EXPECT_EQ(state->admission.relay_count(), 0u);
  EXPECT_EQ(state->admission.address_count(), 0u);
}

TEST_F(Admission, ConcurrentRushFillsExactlyTheLimits) {
  auto state = make_state();
  set_outside_access(true);
  // 64 connections from 5 addresses and 10 relay announcements at once, all kept.
  std::vector<std::thread> pool;
  std::mutex mutex;
  std::vector<PreauthSlot> won;
  std::atomic<int> go{0};
  for (int t = 0; t < 74; ++t) {
    pool.emplace_back([&, t] {
      while (go.load() == 0) std::this_thread::yield();
      std::optional<PreauthSlot> slot =
          t < 64 ? admit_preauth(state, addr(("192.168.0." + std::to_string(t % 5)).c_str()))
                 : admit_relay_session(state);
      if (slot) {
        std::lock_guard lock(mutex);
        won.push_back(std::move(*slot));
      }
    });
  }
  go = 1;
  for (auto& th : pool) th.join();
  std::size_t relay = 0;
  std::map<asio::ip::address, int> per_address;
  for (const auto& s : won) {
    if (s.kind() == PreauthSlot::Kind::relay) {
      ++relay;
    } else {
      ++per_address[*s.address()];
    }
  }
  EXPECT_EQ(relay, 4u);
  EXPECT_EQ(won.size() - relay, 16u);
  for (const auto& [a, n] : per_address) EXPECT_LE(n, 4) << a;
  won.clear();
  EXPECT_EQ(state->admission.preauth_count(), 0u);
  EXPECT_EQ(state->admission.relay_count(), 0u);
}

}  // namespace
}  // namespace orvane::core
