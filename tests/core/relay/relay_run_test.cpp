// The registration connection's run (keep-alive, announcements, its end) and the supervisor
// around it (status, back-off, same-certificate pause, key changes, shutdown), against the test
// relay with millisecond settings. Times are checked as order and lower bounds only.
#include <gtest/gtest.h>

#include "core/async/task.hpp"
#include "core/relay/relay_connection.hpp"
#include "core/relay/relay_supervisor.hpp"
#include "relay_fixture.hpp"

namespace orvane::core::relay_test {
namespace {

using test::TestRelay;
using Record = TestRelay::Record;

std::vector<Record> of(const std::vector<Record>& records, int connection, std::string_view event,
                       std::string_view text = {}) {
  std::vector<Record> out;
  for (const auto& r : records) {
    if (r.connection == connection && r.event == event && (text.empty() || r.text == text)) out.push_back(r);
  }
  return out;
}

constexpr std::string_view ping = R"({"type":"ping"})";

class RelayRun : public RelayFixture {
 protected:
  RelayRunResult run_once(const std::shared_ptr<RelayContext>& ctx) {
    return run(run_relay_connection(ctx, server_, relay_key()));
  }

  // The supervisor as the server runs it: a task in the server's tasks.
  async::Task<void> start_supervisor(std::shared_ptr<RelayContext> ctx) {
    auto task = server_->tasks.spawn(io_.get_executor(),
                                     relay_supervisor(std::move(ctx), server_, subscribe_keys(), server_->shutdown_signal));
    EXPECT_TRUE(task.has_value());
    return std::move(*task);
  }

  bool ended_within(const async::Task<void>& task, std::chrono::milliseconds limit) {
    return ended(task, limit);
  }
};

TEST_F(RelayRun, PingsComeOneIntervalApartAndTextAnswersKeepTheConnection) {
  auto relay = start_relay(false);
  auto config = fast_relay_config(relay->url());
  auto supervisor = start_supervisor(context(config));
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return of(r.records(), 1, "text", ping).size() >= 4; }));
  shut_down();
  EXPECT_TRUE(ended_within(supervisor, 5s));

  const auto records = relay->records();
  const auto registered = of(records, 1, "registered");
  const auto pings = of(records, 1, "text", ping);
  ASSERT_EQ(registered.size(), 1u);
  // The k-th ping is due k intervals after the registration and a late one delays the rest, so
  // none arrives before then (arrival times jitter, so the gaps between two are no measure).
  for (std::size_t k = 0; k < pings.size(); ++k) {
    EXPECT_GE(pings[k].at - registered[0].at, static_cast<long>(k + 1) * config.ping_interval) << "ping " << k;
  }
  EXPECT_EQ(relay->connections(), 1) << "answered pings never end the run";
  EXPECT_TRUE(of(records, 1, "ping frame").empty()) << "keep-alive is the relay protocol's ping, not the WebSocket's";
  EXPECT_EQ(relay_status_events(2), (std::vector<RelayStatus>{RelayStatus::connecting, RelayStatus::registered}));
  EXPECT_EQ(count_logs(log::Level::debug, "중계가 답하지 않아 다시 붙습니다"), 0u);
}

TEST_F(RelayRun, PongFramesAreNoAnswerSoTheRunEndsAnAnswerTimeAfterTheFirstPing) {
  auto relay = start_relay(false);
  relay->set_ping_answer(TestRelay::PingAnswer::pong_frame);
  auto config = fast_relay_config(relay->url());
  EXPECT_EQ(run_once(context(config)), (RelayRunResult{true, false}));
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) {
    return !of(r.records(), 1, "ended").empty() || !of(r.records(), 1, "close").empty();
  }));
  const auto records = relay->records();
  const auto registered = of(records, 1, "registered");
  const auto pings = of(records, 1, "text", ping);
  const auto ended = of(records, 1, "ended");
  ASSERT_EQ(registered.size(), 1u);
  ASSERT_FALSE(pings.empty());
  ASSERT_EQ(ended.size(), 1u) << "dropped without a close message";
  EXPECT_TRUE(of(records, 1, "close").empty());
  // Measured from the relay's "registered", which it records before the PC can have it.
  EXPECT_GE(ended[0].at - registered[0].at, config.ping_interval + config.answer_timeout);
  EXPECT_EQ(count_logs(log::Level::debug, "중계가 답하지 않아 다시 붙습니다"), 1u);
  EXPECT_EQ(server_->relay_status.current(), RelayStatus::registered) << "the run writes only Registered";
}

TEST_F(RelayRun, TheAnswerTimeRunsFromTheFirstUnansweredPing) {
  auto relay = start_relay(false);
  relay->set_ping_answer(TestRelay::PingAnswer::nothing);
  auto config = fast_relay_config(relay->url());
  // Several pings fall into one answer time; had each moved the deadline the run would not end.
  config.answer_timeout = 450ms;
  EXPECT_EQ(run_once(context(config)), (RelayRunResult{true, false}));
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !of(r.records(), 1, "ended").empty(); }));
  const auto records = relay->records();
  const auto registered = of(records, 1, "registered");
  const auto pings = of(records, 1, "text", ping);
  const auto ended = of(records, 1, "ended");
  ASSERT_EQ(ended.size(), 1u);
  ASSERT_EQ(registered.size(), 1u);
  ASSERT_GE(pings.size(), 3u);
  EXPECT_GE(ended[0].at - registered[0].at, config.ping_interval + config.answer_timeout);
}

TEST_F(RelayRun, OddTextsWhileRegisteredAreIgnoredAndCountAsAnswers) {
  auto relay = start_relay(false);
  relay->set_ping_answer(TestRelay::PingAnswer::nothing);
  auto config = fast_relay_config(relay->url());
  config.answer_timeout = 300ms;
  auto supervisor = start_supervisor(context(config));
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !of(r.records(), 1, "registered").empty(); }));
  const char* odd[] = {"not json at all", R"({"type":"incoming","session":5})", R"({"type":"incoming"})",
                       R"({"type":"incoming","session":"bad.name"})", R"({"type":"whatever"})", "[]", R"("text")"};
  // Each odd text also answers the pings: keep sending them for several answer times.
  const auto until = Clock::now() + 4 * config.answer_timeout;
  for (std::size_t i = 0; Clock::now() < until; ++i) {
    ASSERT_TRUE(relay->send_registered_text(odd[i % std::size(odd)]));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(relay->connections(), 1);
  EXPECT_EQ(server_->relay_status.current(), RelayStatus::registered);
  EXPECT_GE(count_logs(log::Level::debug, "이상한 session 이름을 무시합니다"), 1u);
  EXPECT_TRUE(relay->forward_records().empty());
  shut_down();
  EXPECT_TRUE(ended_within(supervisor, 5s));
}

TEST_F(RelayRun, HowARegisteredConnectionEnds) {
  struct Case {
    const char* name;
    bool (*end)(TestRelay&);
    RelayRunResult result;
  };
  const Case cases[] = {
      {"4409", [](TestRelay& r) { return r.close_registered(4409); }, {true, true}},
      {"1000", [](TestRelay& r) { return r.close_registered(1000); }, {true, false}},
      {"dropped", [](TestRelay& r) { return r.drop_registered(); }, {true, false}},
      {"oversize", [](TestRelay& r) { return r.send_registered_text(std::string(70'000, ' ') + "{}"); }, {true, false}},
  };
  for (const auto& c : cases) {
    auto relay = start_relay(false);
    auto ctx = context(fast_relay_config(relay->url()));
    auto ended = asio::co_spawn(io_, run_relay_connection(ctx, server_, relay_key()), asio::use_future);
    ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !of(r.records(), 1, "registered").empty(); }));
    ASSERT_TRUE(c.end(*relay)) << c.name;
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_EQ(ended.get(), c.result) << c.name;
  }
  EXPECT_EQ(count_logs(log::Level::debug, "중계 등록이 닫힘: 4409"), 0u) << "a close after the registration is not logged";
}

TEST_F(RelayRun, FailedRegistrationsAreLoggedAndEndTheRunUnregistered) {
  struct Case {
    TestRelay::Registration mode;
    std::uint16_t code;
    RelayRunResult result;
    const char* log;
  };
  const Case cases[] = {
      {TestRelay::Registration::close_on_register, 4409, {false, true}, "중계 등록이 닫힘: 4409"},
      {TestRelay::Registration::close_on_register, 1001, {false, false}, "중계 등록이 닫힘: 1001"},
      {TestRelay::Registration::drop, 0, {false, false}, "중계 등록이 닫힘: 1006"},
      {TestRelay::Registration::bad_challenge, 0, {false, false}, "중계에 붙지 못함: io: challenge가 아님"},
      {TestRelay::Registration::early_binary, 0, {false, false}, "중계에 붙지 못함: io: 맞붙기 전의 바이너리"},
  };
  auto relay = start_relay(false);
  auto ctx = context(fast_relay_config(relay->url()));
  for (const auto& c : cases) {
    relay->set_registration(c.mode, c.code);
    logs_.clear();
    EXPECT_EQ(run_once(ctx), c.result) << c.log;
    EXPECT_EQ(count_logs(log::Level::debug, c.log), 1u) << c.log;
  }
  EXPECT_EQ(server_->relay_status.current(), RelayStatus::off) << "a failed run writes no status";
}

TEST_F(RelayRun, AStalledRegistrationEndsAtTheConnectTimeOutWithoutALogLine) {
  auto relay = start_relay(false);
  relay->set_registration(TestRelay::Registration::stall);
  auto config = fast_relay_config(relay->url());
  const auto start = Clock::now();
  EXPECT_EQ(run_once(context(config)), (RelayRunResult{false, false}));
  EXPECT_GE(Clock::now() - start, config.connect_timeout);
  for (const auto& e : logs_.events()) EXPECT_NE(e.target, relay_target) << e.text;
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !of(r.records(), 1, "ended").empty(); }))
      << "the abandoned connection is closed";
}

TEST_F(RelayRun, StatusConnectingRegisteredFailedStaysFailedUntilRegisteredAgain) {
  auto relay = start_relay(false);
  auto supervisor = start_supervisor(context(fast_relay_config(relay->url())));
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !of(r.records(), 1, "registered").empty(); }));
  // Two failed attempts, then a registered one.
  relay->set_registration(TestRelay::Registration::drop);
  ASSERT_TRUE(relay->drop_registered());
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return r.connections() >= 3; }));
  EXPECT_EQ(server_->relay_status.current(), RelayStatus::failed);
  relay->set_registration(TestRelay::Registration::normal);
  ASSERT_TRUE(eventually([&] { return server_->relay_status.current() == RelayStatus::registered; }));
  EXPECT_EQ(relay_status_events(4), (std::vector<RelayStatus>{RelayStatus::connecting, RelayStatus::registered,
                                                              RelayStatus::failed, RelayStatus::registered}));
  shut_down();
  EXPECT_TRUE(ended_within(supervisor, 5s));
}

TEST_F(RelayRun, RetriesBackOffAndARegisteredRunStartsTheListAgain) {
  auto relay = start_relay(false);
  relay->set_registration(TestRelay::Registration::drop);
  auto config = fast_relay_config(relay->url());
  auto supervisor = start_supervisor(context(config));
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return r.connections() >= 6; }));
  relay->set_registration(TestRelay::Registration::normal);
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !of(r.records(), 7, "registered").empty() ||
                                                                 !of(r.records(), 8, "registered").empty(); }));
  relay->set_registration(TestRelay::Registration::drop);
  const int registered_at = relay->connections();
  ASSERT_TRUE(relay->drop_registered());
  ASSERT_TRUE(relay->wait_until([&](const TestRelay& r) { return r.connections() >= registered_at + 2; }));
  shut_down();
  EXPECT_TRUE(ended_within(supervisor, 5s));

  std::vector<Clock::time_point> accepted;
  for (const auto& r : relay->records()) {
    if (r.event == "accepted" && r.connection > 0) accepted.push_back(r.at);
  }
  const std::chrono::nanoseconds expected[] = {20ms, 50ms, 150ms, 300ms, 300ms};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_GE(accepted[i + 1] - accepted[i], expected[i]) << "pause " << i;
  }
  // After the registered run the list starts again at its first entry, then the second.
  const std::size_t r = static_cast<std::size_t>(registered_at) - 1;
  EXPECT_GE(accepted[r + 1] - accepted[r], 20ms);
  EXPECT_GE(accepted[r + 2] - accepted[r + 1], 20ms);
  EXPECT_LT(accepted[r + 2] - accepted[r + 1], 20s);
  EXPECT_GE(count_logs(log::Level::debug, "중계 등록이 닫힘: 1006"), 6u);
}

TEST_F(RelayRun, TheSameCertificateCloseWarnsOncePublishesTheConflictAndPausesLonger) {
  auto relay = start_relay(false);
  relay->set_registration(TestRelay::Registration::close_on_register, 4409);
  auto config = fast_relay_config(relay->url());
  auto supervisor = start_supervisor(context(config));
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return r.connections() >= 2; }));
  shut_down();
  EXPECT_TRUE(ended_within(supervisor, 5s));
  const auto records = relay->records();
  const auto first = of(records, 1, "accepted");
  const auto second = of(records, 2, "accepted");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_GE(second[0].at - first[0].at, config.conflict_pause);
  const char* warning = "같은 인증서의 다른 Orvane PC가 집 밖 연결 자리를 잡았습니다. 잠시 쉬었다가 다시 시도합니다.";
  EXPECT_GE(count_logs(log::Level::warn, warning), 1u);
  auto conflicts = [&] {
    std::size_t n = 0;
    for (const auto& e : events()) n += std::holds_alternative<RelayIdentityConflict>(e);
    return n;
  };
  EXPECT_TRUE(eventually([&] { return conflicts() == count_logs(log::Level::warn, warning); }))
      << "one conflict event per warning";
  EXPECT_EQ(server_->relay_status.current(), RelayStatus::failed);
}

TEST_F(RelayRun, ANewRelayKeyEndsTheRunAndRegistersWithTheNewKey) {
  auto relay = start_relay(false);
  auto supervisor = start_supervisor(context(fast_relay_config(relay->url())));
  ASSERT_TRUE(eventually([&] { return server_->relay_status.current() == RelayStatus::registered; }));
  const auto old_key = relay_key();
  rotate_key();
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !of(r.records(), 2, "registered").empty(); }));
  const auto regs = relay->registrations();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0].relay_key, old_key);
  EXPECT_EQ(regs[1].relay_key, relay_key());
  EXPECT_NE(regs[1].relay_key, old_key);
  EXPECT_FALSE(of(relay->records(), 1, "ended").empty()) << "the old connection is dropped";

  // Outside access off: the connection goes and the status is Off; on again: a new run at once.
  set_outside_access(false);
  ASSERT_TRUE(eventually([&] { return server_->relay_status.current() == RelayStatus::off; }));
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !of(r.records(), 2, "ended").empty(); }));
  set_outside_access(true);
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !of(r.records(), 3, "registered").empty(); }));
  // The relay has said "registered"; the PC takes it a moment later.
  ASSERT_TRUE(eventually([&] { return server_->relay_status.current() == RelayStatus::registered; }));
  shut_down();
  EXPECT_TRUE(ended_within(supervisor, 5s));
  EXPECT_EQ(relay_status_events(5),
            (std::vector<RelayStatus>{RelayStatus::connecting, RelayStatus::registered, RelayStatus::off,
                                      RelayStatus::connecting, RelayStatus::registered}));
}

TEST_F(RelayRun, TheShutdownEndsTheSupervisorInAnyWaitWithoutAnotherStatus) {
  struct Case {
    const char* name;
    TestRelay::Registration mode;
    bool outside_access;
  };
  const Case cases[] = {
      {"registered", TestRelay::Registration::normal, true},
      {"registering", TestRelay::Registration::stall, true},
      {"pausing", TestRelay::Registration::drop, true},
      {"no key", TestRelay::Registration::normal, false},
  };
  for (const auto& c : cases) {
    auto relay = start_relay(false);
    relay->set_registration(c.mode);
    set_outside_access(c.outside_access);
    auto config = fast_relay_config(relay->url());
    config.backoff = {60s};
    config.connect_timeout = 60s;
    auto supervisor = start_supervisor(context(config));
    if (c.outside_access) {
      ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return r.connections() >= 1; })) << c.name;
      if (c.mode == TestRelay::Registration::drop) {
        ASSERT_TRUE(eventually([&] { return server_->relay_status.current() == RelayStatus::failed; })) << c.name;
      }
      if (c.mode == TestRelay::Registration::normal) {
        ASSERT_TRUE(eventually([&] { return server_->relay_status.current() == RelayStatus::registered; })) << c.name;
      }
    } else {
      // Without a key the supervisor first says off (the case before may have left another value).
      ASSERT_TRUE(eventually([&] { return server_->relay_status.current() == RelayStatus::off; })) << c.name;
    }
    const auto status = server_->relay_status.current();
    const auto start = Clock::now();
    shut_down();
    EXPECT_TRUE(ended_within(supervisor, 2s)) << c.name;
    EXPECT_LT(Clock::now() - start, 2s) << c.name;
    EXPECT_EQ(server_->relay_status.current(), status) << c.name;
    shutdown_.first.send(false);
  }
}

TEST_F(RelayRun, AnAlreadyRaisedShutdownEndsTheSupervisorAtOnce) {
  auto relay = start_relay(false);
  shut_down();
  auto supervisor = start_supervisor(context(fast_relay_config(relay->url())));
  EXPECT_TRUE(ended_within(supervisor, 5s));
  EXPECT_EQ(relay->connections(), 0);
  EXPECT_TRUE(relay_status_events().empty());
}

TEST_F(RelayRun, AnUnresolvableRelayHostShowsTheResolverTextThenRetries) {
  auto config = fast_relay_config("wss://nowhere.test/orvane/relay/v1");
  auto supervisor = start_supervisor(context(config));
  ASSERT_TRUE(eventually([&] { return count_logs(log::Level::debug, "중계에 붙지 못함: io: Host not found (test)") >= 4; }));
  shut_down();
  EXPECT_TRUE(ended_within(supervisor, 5s));
  EXPECT_EQ(relay_status_events(2), (std::vector<RelayStatus>{RelayStatus::connecting, RelayStatus::failed}));
}

}  // namespace
}  // namespace orvane::core::relay_test
