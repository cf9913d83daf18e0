#include "core/server/server_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>

#include "core/access_log/access_log.hpp"
#include "core/identity/identity_store.hpp"
#include "core/service/service_config.hpp"
#include "support/temp_folder.hpp"

namespace orvane::core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using proto::ByeReason;

// Everything the receiver holds now, without waiting: a receive that would have to wait is
// cancelled. A lag is a failure of the test (every test stays below the 64 kept events).
std::vector<ServiceEvent> drain(async::BroadcastReceiver<ServiceEvent>& receiver) {
  asio::io_context io;
  std::vector<ServiceEvent> out;
  for (;;) {
    asio::cancellation_signal cancel;
    std::optional<async::Received<ServiceEvent>> got;
    receiver.async_receive(asio::bind_cancellation_slot(
        cancel.slot(), asio::bind_executor(io, [&](boost::system::error_code ec, async::Received<ServiceEvent> r) {
          if (!ec) got = std::move(r);
        })));
    io.poll();
    io.restart();
    if (!got) {
      cancel.emit(asio::cancellation_type::all);
      io.poll();
      io.restart();
      return out;
    }
    if (auto* event = std::get_if<ServiceEvent>(&*got)) {
      out.push_back(std::move(*event));
    } else {
      ADD_FAILURE() << "the receiver lagged or the broadcast closed";
      return out;
    }
  }
}

// A session's end of its bye channel, drained without waiting.
std::vector<ByeReason> received_byes(ByeReceiver& receiver) {
  std::vector<ByeReason> out;
  while (auto reason = receiver.try_receive()) out.push_back(*reason);
  return out;
}

class ServerStateTest : public ::testing::Test {
 protected:
  ServerStateTest() : shutdown_(async::make_watch<bool>(false)) {
    test::use_protection_key_in(dir_.path());
    auto store = load_or_create(dir_.path());
    EXPECT_TRUE(store.has_value());
    identity_ = std::move(*store);
    ServerStateParts parts;
    parts.config = default_service_config(dir_.path());
    parts.pc_name = "PC";
    parts.identity = identity_;
    parts.remote_log = open_access_log(dir_.path(), "remote-access.json", 50);
    parts.rdp_log = open_rdp_access_log(dir_.path());
    parts.clock = [this] { return now_.load(); };
    state_ = make_server_state(shutdown_.second, std::move(parts));
    events_.emplace(subscribe_server_events(*state_));
  }

  std::vector<ServiceEvent> events() { return drain(*events_); }

  std::vector<RdpAccess> remote_entries() {
    return state_->remote_log->entries();
  }

  std::string remote_file() {
    std::ifstream in(dir_.path() / "remote-access.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A session that authenticated: its bye channel and connection number.
  struct Session {
    std::uint64_t number;
    ByeReceiver byes;
  };
  Session authenticate(std::string_view device_id, std::string_view name, bool outside) {
    ByeChannel channel = make_bye_channel();
    std::uint64_t number = next_connection_number(*state_);
    set_active_phone(*state_, number, device_id, name, std::move(channel.sender), outside);
    return Session{number, std::move(channel.receiver)};
  }

  void pair_phone(const std::string& device_id, const std::string& name) {
    PairedDevice phone;
    phone.device_id = device_id;
    phone.name = name;
    phone.paired_at = 1;
    auto lock = identity_->lock();
    ASSERT_TRUE(add_device(*identity_, phone).has_value());
  }

  test::TempFolder dir_;
  std::atomic<std::uint64_t> now_{1'700'000'000};
  std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>> shutdown_;
  std::shared_ptr<IdentityStore> identity_;
  std::shared_ptr<ServerState> state_;
  std::optional<async::BroadcastReceiver<ServiceEvent>> events_;
};

TEST_F(ServerStateTest, ConnectionNumbersStartAtOne) {
  EXPECT_EQ(next_connection_number(*state_), 1u);
  EXPECT_EQ(next_connection_number(*state_), 2u);
  EXPECT_EQ(next_connection_number(*state_), 3u);
}

TEST_F(ServerStateTest, SecondPhoneReplacesFirst) {
  EXPECT_FALSE(current_phone_id(*state_));
  Session a = authenticate("phone-a", "A폰", false);
  EXPECT_EQ(events(), (std::vector<ServiceEvent>{PhoneConnected{"phone-a", "A폰"}}));
  EXPECT_EQ(current_phone_id(*state_), "phone-a");

  Session b = authenticate("phone-b", "B폰", false);
  EXPECT_EQ(received_byes(a.byes), std::vector<ByeReason>{ByeReason::Replaced});
  EXPECT_TRUE(received_byes(b.byes).empty());
  EXPECT_EQ(events(), (std::vector<ServiceEvent>{PhoneReplaced{"phone-a", "phone-b"}}));

  // The first session ends: its number no longer holds the record, so nothing happens.
  release_active_phone(*state_, a.number);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(current_phone_id(*state_), "phone-b");

  release_active_phone(*state_, b.number);
  EXPECT_EQ(events(), (std::vector<ServiceEvent>{PhoneGone{"phone-b"}}));
  EXPECT_FALSE(current_phone_id(*state_));
  release_active_phone(*state_, b.number);  // a second end changes nothing
  EXPECT_TRUE(events().empty());
}

TEST_F(ServerStateTest, SamePhoneReconnectingIsReplacedToo) {
  Session first = authenticate("phone-a", "A폰", false);
  events();
  Session second = authenticate("phone-a", "A폰", false);
  EXPECT_EQ(received_byes(first.byes), std::vector<ByeReason>{ByeReason::Replaced});
  EXPECT_EQ(events(), (std::vector<ServiceEvent>{PhoneReplaced{"phone-a", "phone-a"}}));
  release_active_phone(*state_, first.number);
  EXPECT_EQ(current_phone_id(*state_), "phone-a") << "the newer session keeps the place";
}

TEST_F(ServerStateTest, ReplacedSessionAlreadyGoneIsNoError) {
  std::optional<Session> a = authenticate("phone-a", "A폰", false);
  a.reset();  // its receiving end is gone; sending "replaced" must not fail or block
  Session b = authenticate("phone-b", "B폰", false);
  EXPECT_EQ(current_phone_id(*state_), "phone-b");
}

TEST_F(ServerStateTest, DropActivePhone) {
  Session a = authenticate("phone-a", "A폰", false);
  events();

  // Only the exact deviceId drops the phone.
  for (const char* other : {"phone-b", "PHONE-A", "phone-a ", ""}) {
    EXPECT_FALSE(drop_active_phone(*state_, other, ByeReason::Unpaired)) << other;
  }
  EXPECT_TRUE(received_byes(a.byes).empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(current_phone_id(*state_), "phone-a");

  EXPECT_TRUE(drop_active_phone(*state_, "phone-a", ByeReason::Unpaired));
  EXPECT_EQ(received_byes(a.byes), std::vector<ByeReason>{ByeReason::Unpaired});
  EXPECT_EQ(events(), (std::vector<ServiceEvent>{PhoneGone{"phone-a"}}));
  EXPECT_FALSE(current_phone_id(*state_));
  EXPECT_FALSE(drop_active_phone(*state_, "phone-a", ByeReason::Unpaired));

  // The dropped session's own end afterwards publishes nothing more.
  release_active_phone(*state_, a.number);
  EXPECT_TRUE(events().empty());
}

TEST_F(ServerStateTest, OutsidePhoneGetsAnAccessEntryClosedAtItsEnd) {
  Session local = authenticate("phone-l", "집폰", false);
  EXPECT_FALSE(current_phone_is_remote(*state_));
  EXPECT_TRUE(remote_entries().empty()) << "local sessions are not recorded";
  events();

  now_ = 1'700'000'100;
  Session outside = authenticate("phone-o", "밖폰", true);
  EXPECT_TRUE(current_phone_is_remote(*state_));
  EXPECT_EQ(events(), (std::vector<ServiceEvent>{PhoneReplaced{"phone-l", "phone-o"},
                                                 OutsideConnected{"phone-o", "밖폰"}}));
  auto entries = remote_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].device_name, "밖폰");
  EXPECT_EQ(entries[0].started, 1'700'000'100u);
  EXPECT_FALSE(entries[0].ended);
  EXPECT_TRUE(entries[0].remote);
  EXPECT_NE(remote_file().find("\"started\": 1700000100"), std::string::npos)
      << "the entry is saved when it starts";

  now_ = 1'700'000'160;
  release_active_phone(*state_, outside.number);
  entries = remote_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ended, 1'700'000'160u);
  EXPECT_NE(remote_file().find("\"ended\": 1700000160"), std::string::npos) << "saved at once";
  EXPECT_EQ(events(), (std::vector<ServiceEvent>{PhoneGone{"phone-o"}}));
  EXPECT_FALSE(current_phone_is_remote(*state_));
}

TEST_F(ServerStateTest, OutsideEntryClosesWhenReplacedOrDropped) {
  Session first = authenticate("phone-o", "밖폰", true);
  EXPECT_EQ(events(), (std::vector<ServiceEvent>{PhoneConnected{"phone-o", "밖폰"},
                                                 OutsideConnected{"phone-o", "밖폰"}}));
  now_ += 30;
  // The same phone again from outside: the old entry ends, a new one starts.
  Session second = authenticate("phone-o", "밖폰", true);
  auto entries = remote_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].ended, now_.load());
  EXPECT_FALSE(entries[1].ended);
  EXPECT_GT(entries[1].id, entries[0].id);

  now_ += 30;
  EXPECT_TRUE(drop_active_phone(*state_, "phone-o", ByeReason::Unpaired));
  entries = remote_entries();
  EXPECT_EQ(entries[1].ended, now_.load());
  EXPECT_EQ(entries[0].ended, now_.load() - 30) << "an entry is closed once only";
}

TEST_F(ServerStateTest, ActionsAreRecordedOnlyForTheOutsideHolder) {
  Session outside = authenticate("phone-o", "밖폰", true);
  record_action(*state_, outside.number, "lock");
  record_action(*state_, outside.number, "lock");  // a repeat of the last one is not added
  record_action(*state_, outside.number, "sleep");
  record_action(*state_, outside.number + 100, "shutdown");  // not the holder
  auto entries = remote_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].actions, (std::vector<std::string>{"lock", "sleep"}));

  // Once the session is replaced by a local phone, nothing reaches any entry.
  Session local = authenticate("phone-l", "집폰", false);
  record_action(*state_, outside.number, "restart");
  record_action(*state_, local.number, "restart");
  entries = remote_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].actions, (std::vector<std::string>{"lock", "sleep"}));
}

TEST_F(ServerStateTest, RefusedOutsideAttemptsNameThePhone) {
  pair_phone("phone-k", "아는폰");
  struct Case {
    const char* name;
    std::optional<std::string_view> device_id;
    const char* refusal;
    std::string expected_name;
    std::optional<std::string> expected_id;
  };
  const Case cases[] = {
      {"known phone", "phone-k", "unauthorized", "아는폰", "phone-k"},
      {"unknown phone", "phone-x", "unauthorized", "모르는 폰", std::nullopt},
      {"no deviceId", std::nullopt, "pairing", "모르는 폰", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now_ += 4000;  // beyond the merge window, so each case gets an entry of its own
    record_event_by_device_id(*state_, c.device_id, c.refusal);
    auto entries = remote_entries();
    ASSERT_FALSE(entries.empty());
    const RdpAccess& e = entries.back();
    EXPECT_EQ(e.device_name, c.expected_name);
    EXPECT_EQ(e.device_id, c.expected_id);
    EXPECT_EQ(e.refused, std::optional<std::string>(c.refusal));
    EXPECT_FALSE(e.event);
    EXPECT_EQ(e.started, now_.load());
    EXPECT_EQ(e.ended, now_.load());
    EXPECT_EQ(e.attempts, 1u);
    EXPECT_TRUE(e.remote);
  }
  EXPECT_EQ(remote_entries().size(), 3u);
  EXPECT_TRUE(events().empty()) << "refusals are not service events";
}

TEST_F(ServerStateTest, RepeatedAttemptsMergeWithinTheHour) {
  record_event_by_device_id(*state_, "phone-x", "unauthorized");
  now_ += 3600;
  record_event_by_device_id(*state_, "phone-y", "unauthorized");  // another unknown phone: same key
  auto entries = remote_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].attempts, 2u);
  EXPECT_EQ(entries[0].ended, now_.load());

  now_ += 3601;
  record_event_by_device_id(*state_, "phone-x", "unauthorized");
  EXPECT_EQ(remote_entries().size(), 2u) << "more than an hour after the latest attempt";
  record_event_by_device_id(*state_, "phone-x", "pairing");
  EXPECT_EQ(remote_entries().size(), 3u) << "another refusal text";
}

TEST_F(ServerStateTest, WakeEventsAreRecordedByName) {
  record_event_by_name(*state_, "아는폰", "phone-k", "wake");
  now_ += 5;
  record_event_by_name(*state_, "아는폰", "phone-k", "wake");
  auto entries = remote_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].device_name, "아는폰");
  EXPECT_EQ(entries[0].device_id, std::optional<std::string>("phone-k"));
  EXPECT_EQ(entries[0].event, std::optional<std::string>("wake"));
  EXPECT_FALSE(entries[0].refused);
  EXPECT_EQ(entries[0].attempts, 2u);
}

TEST_F(ServerStateTest, APairedPhoneIsNamedByItsStoredNameAnOtherByItsDeviceId) {
  pair_phone("phone-a", "거실 폰");
  pair_phone("phone-b", "");
  EXPECT_EQ(paired_phone_name(*state_, "phone-a"), "거실 폰");
  EXPECT_EQ(paired_phone_name(*state_, "phone-b"), "") << "a stored empty name is the phone's name";
  EXPECT_EQ(paired_phone_name(*state_, "phone-c"), "phone-c");
  EXPECT_EQ(paired_phone_name(*state_, "PHONE-A"), "PHONE-A") << "deviceIds are compared byte for byte";
  {
    auto lock = identity_->lock();
    ASSERT_TRUE(remove_device(*identity_, "phone-a").has_value());
  }
  EXPECT_EQ(paired_phone_name(*state_, "phone-a"), "phone-a") << "removed meanwhile";
}

TEST_F(ServerStateTest, PublishingWithoutReceiversIsDropped) {
  events_.reset();
  publish_event(*state_, ViewOpened{"phone-a"});
  Session a = authenticate("phone-a", "A폰", false);  // publishes PhoneConnected to nobody
  auto later = subscribe_server_events(*state_);
  EXPECT_TRUE(drain(later).empty()) << "events published before subscribing are not replayed";
  publish_event(*state_, ViewClosed{"phone-a"});
  EXPECT_EQ(drain(later), (std::vector<ServiceEvent>{ViewClosed{"phone-a"}}));
}

TEST_F(ServerStateTest, EventIndicesAreFixed) {
  // The desktop application switches on these indices.
  EXPECT_EQ(ServiceEvent(ServerListening{}).index(), 0u);
  EXPECT_EQ(ServiceEvent(PhoneConnected{}).index(), 1u);
  EXPECT_EQ(ServiceEvent(PhoneGone{}).index(), 2u);
  EXPECT_EQ(ServiceEvent(PhoneReplaced{}).index(), 3u);
  EXPECT_EQ(ServiceEvent(ViewOpened{}).index(), 5u);
  EXPECT_EQ(ServiceEvent(ViewClosed{}).index(), 6u);
  EXPECT_EQ(ServiceEvent(OutsideConnected{}).index(), 7u);
  EXPECT_EQ(ServiceEvent(RelayStatusChanged{}).index(), 8u);
  EXPECT_EQ(ServiceEvent(RelayIdentityConflict{}).index(), 9u);
  EXPECT_EQ(ServiceEvent(RdpTunnelOpened{}).index(), 10u);
  EXPECT_EQ(ServiceEvent(RdpTunnelClosed{}).index(), 11u);
  EXPECT_EQ(std::variant_size_v<ServiceEvent>, 12u);
}

TEST_F(ServerStateTest, ConcurrentAuthenticationsLeaveOneHolder) {
  // Small enough that every event fits in the broadcast's 64 places.
  constexpr int threads = 4;
  constexpr int per_thread = 8;
  std::vector<std::vector<Session>> sessions(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        bool outside = (i % 3) == 0;
        sessions[t].push_back(authenticate("phone-" + std::to_string(t), "폰", outside));
        if (i % 5 == 4) release_active_phone(*state_, sessions[t][static_cast<std::size_t>(i - 1)].number);
      }
    });
  }
  for (auto& th : pool) th.join();

  // Every session but the holder was told "replaced" exactly once, the holder never.
  auto holder = current_phone_id(*state_);
  ASSERT_TRUE(holder);
  int replaced = 0;
  int silent = 0;
  for (auto& list : sessions) {
    for (auto& s : list) {
      auto byes = received_byes(s.byes);
      ASSERT_LE(byes.size(), 1u);
      if (byes.empty()) {
        ++silent;
      } else {
        EXPECT_EQ(byes[0], ByeReason::Replaced);
        ++replaced;
      }
    }
  }
  EXPECT_EQ(replaced + silent, threads * per_thread);
  // A session that ended while holding the record was not replaced; it published PhoneGone.
  int gone = 0;
  int replaced_events = 0;
  int connected = 0;
  for (const ServiceEvent& e : events()) {
    if (std::holds_alternative<PhoneGone>(e)) ++gone;
    if (std::holds_alternative<PhoneReplaced>(e)) ++replaced_events;
    if (std::holds_alternative<PhoneConnected>(e)) ++connected;
  }
  EXPECT_EQ(replaced_events, replaced);
  EXPECT_EQ(connected, gone + 1) << "after each PhoneGone the next one connects anew";
  EXPECT_EQ(silent, gone + 1);
  // Every outside entry but the holder's is closed.
  std::size_t open = 0;
  for (const RdpAccess& e : remote_entries()) open += !e.ended ? 1 : 0;
  EXPECT_EQ(open, current_phone_is_remote(*state_) ? 1u : 0u);
}

}  // namespace
}  // namespace orvane::core
