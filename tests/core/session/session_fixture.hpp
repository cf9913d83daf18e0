#pragma once
// A running service on loopback with paired phones seeded into its "devices.json", and test
// phones that talk to it over real TLS WebSockets.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/discovery.hpp"
#include "proto/message.hpp"
#include "support/seed_phone.hpp"
#include "support/service_fixture.hpp"
#include "support/test_phone.hpp"

namespace orvane::test::session {

using namespace std::chrono_literals;
using service::Instance;

// A pre-authentication or idle deadline that a test waits out: long enough that the steps the
// test takes before it (handshakes, the next message) never run into it, even on a loaded
// machine under the sanitizers.
inline constexpr std::chrono::milliseconds short_deadline{1000};

inline constexpr const char* phone_a = "5f0c2b7e-3d1a-4c8e-9b6f-1a2d3e4f5a6b";
inline constexpr const char* phone_b = "0e1d2c3b-4a59-4867-8576-9a8b7c6d5e4f";

// The message as the PC writes it, for byte-exact comparisons.
inline std::string text_of(const proto::Message& message) { return proto::encode_message(message); }
inline std::string text_item(const proto::Message& message) { return "text " + text_of(message); }

class SessionTest : public service::ServiceTest {
 protected:
  // Deadlines far beyond any test's length unless a test shortens them.
  core::ServiceConfig session_config() {
    auto c = config();
    c.preauth_timeout = 60s;
    c.idle_timeout = 60s;
    return c;
  }

  PhoneCredentials seed(const std::string& device_id = phone_a) { return seed_phone(root_ / "config", device_id); }

  std::unique_ptr<Instance> start(core::ServiceConfig c) {
    auto instance = std::make_unique<Instance>(std::move(c));
    EXPECT_TRUE(instance->start()) << instance->error();
    EXPECT_TRUE(instance->status().wait_for([&](auto& s) { return service::is_listening_on(s, base_); }));
    return instance;
  }

  PhoneOptions options(Instance& instance) { return phone_to(base_, instance.fingerprint()); }

  TestPhone connect(Instance& instance, PhoneStage stage = PhoneStage::WebSocket) {
    auto o = options(instance);
    o.stage = stage;
    auto phone = TestPhone::connect(o);
    EXPECT_TRUE(phone) << phone.error();
    return std::move(*phone);
  }

  // Connected, welcomed, and past the relay and rdp notices that follow the welcome.
  TestPhone welcomed(Instance& instance, const PhoneCredentials& credentials) {
    auto phone = connect(instance);
    auto welcome = phone.hello(credentials);
    EXPECT_TRUE(welcome) << welcome.error();
    auto relay = phone.expect<proto::Relay>();
    EXPECT_TRUE(relay) << relay.error();
    auto rdp = phone.expect<proto::Rdp>();
    EXPECT_TRUE(rdp) << rdp.error();
    return phone;
  }

  // The next service event of `kind`, skipping others (bounded).
  template <class Event>
  std::optional<Event> next_event_of(Instance& instance, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      auto event = instance.next_event(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(1ms))));
      if (!event) return std::nullopt;
      if (auto* wanted = std::get_if<Event>(&*event)) return *wanted;
    }
    return std::nullopt;
  }

  // Waits (bounded) until the server counts `count` connections waiting to authenticate.
  bool wait_preauth_count(Instance& instance, std::size_t count) {
    auto state = instance.server_state();
    if (!state) return false;
    for (int i = 0; i < 1000; ++i) {
      if (state->admission.preauth_count() == count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

// Descriptions of what a phone received until the end, for comparisons.
inline std::vector<std::string> described(const std::vector<Incoming>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(describe(item));
  return out;
}

}  // namespace orvane::test::session
