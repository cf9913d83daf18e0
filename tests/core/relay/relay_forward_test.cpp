// Forwarded phone sessions: a phone at the test relay reaches a session over TLS through the
// forwarding connection, the bridge and the pipe; the relay slots, the connect time-out, the ends
// of the bridge, and the shutdown while a forward is connecting. The session here is a stand-in
// that runs the TLS server handshake on its pipe end with the PC's certificate.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/x509.h>

#include <set>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/async/task.hpp"
#include "core/relay/relay_forward.hpp"
#include "core/relay/relay_supervisor.hpp"
#include "relay_fixture.hpp"
#include "relay_phone.hpp"

namespace orvane::core::relay_test {
namespace {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using test::TestRelay;

// What the stand-in sessions saw.
struct Sessions {
  enum class Mode { echo, end_after_handshake, write_until_refused };
  struct Seen {
    std::uint64_t number = 0;
    bool relay_slot = false;
    ViewLimits limits;
    bool handshake = false;
    bool end_of_stream = false;
    std::string failure;
    std::size_t bytes = 0;
    Clock::time_point shaken, ended;
  };
  Mode mode = Mode::echo;
  mutable std::mutex mutex;
  std::vector<Seen> seen;

  template <class F>
  void update(std::size_t i, F f) {
    std::lock_guard lock(mutex);
    f(seen[i]);
  }
  std::vector<Seen> snapshot() const {
    std::lock_guard lock(mutex);
    return seen;
  }
};

asio::awaitable<void> stand_in_session(std::shared_ptr<Sessions> sessions, async::PipeEnd end,
                                       std::shared_ptr<ServerState> state, PreauthSlot slot, std::uint64_t number,
                                       ViewLimits limits) {
  std::size_t index;
  {
    std::lock_guard lock(sessions->mutex);
    index = sessions->seen.size();
    Sessions::Seen seen;
    seen.number = number;
    seen.relay_slot = slot.held() && slot.kind() == PreauthSlot::Kind::relay;
    seen.limits = limits;
    sessions->seen.push_back(std::move(seen));
  }
  ssl::stream<async::PipeEnd> tls(std::move(end), *state->tls);
  auto [ec] = co_await tls.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    sessions->update(index, [&](auto& s) { s.failure = ec.message(); });
    co_return;
  }
  sessions->update(index, [](auto& s) {
    s.handshake = true;
    s.shaken = Clock::now();
  });
  switch (sessions->mode) {
    case Sessions::Mode::end_after_handshake:
      co_return;
    case Sessions::Mode::write_until_refused: {
      // Only once the phone says so: every write then starts after the test's mark.
      char go = 0;
      auto [rec, got] = co_await tls.async_read_some(asio::buffer(&go, 1), asio::as_tuple(asio::use_awaitable));
      if (rec) {
        sessions->update(index, [&](auto& s) { s.failure = "before writing: " + rec.message(); });
        co_return;
      }
      std::vector<char> chunk(32'768, 'x');
      for (;;) {
        auto [wec, n] = co_await asio::async_write(tls, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (wec) {
          sessions->update(index, [&](auto& s) {
            s.failure = wec.message();
            s.ended = Clock::now();
          });
          co_return;
        }
        sessions->update(index, [&](auto& s) { s.bytes += n; });
      }
    }
    case Sessions::Mode::echo: {
      std::vector<char> buffer(20'000);
      for (;;) {
        auto [rec, n] = co_await tls.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (rec) {
          sessions->update(index, [&](auto& s) {
            s.end_of_stream = rec == asio::error::eof || rec == ssl::error::stream_truncated;
            s.failure = rec.message();
            s.ended = Clock::now();
          });
          co_return;
        }
        sessions->update(index, [&](auto& s) { s.bytes += n; });
        auto [wec, m] = co_await asio::async_write(tls, asio::buffer(buffer.data(), n), asio::as_tuple(asio::use_awaitable));
        (void)m;
        if (wec) co_return;
      }
    }
  }
}

RelayedSessionTask stand_in(std::shared_ptr<Sessions> sessions) {
  return [sessions](async::PipeEnd end, std::shared_ptr<ServerState> state, PreauthSlot slot, std::uint64_t number,
                    ViewLimits limits) {
    return stand_in_session(sessions, std::move(end), std::move(state), std::move(slot), number, limits);
  };
}

class RelayForward : public RelayFixture {
 protected:
  RelayForward() : sessions_(std::make_shared<Sessions>()) {}

  std::string certificate() {
    auto lock = identity_->lock();
    return std::string(identity_->certificate.begin(), identity_->certificate.end());
  }

  // A registered supervisor with the stand-in sessions.
  async::Task<void> start_registered(TestRelay& relay, RelayConfig config) {
    auto task = server_->tasks.spawn(io_.get_executor(), relay_supervisor(context(std::move(config), stand_in(sessions_)),
                                                                          server_, subscribe_keys(),
                                                                          server_->shutdown_signal));
    EXPECT_TRUE(relay.wait_until([](const TestRelay& r) {
      for (const auto& rec : r.records()) {
        if (rec.event == "registered") return true;
      }
      return false;
    }));
    return std::move(*task);
  }

  static std::vector<TestRelay::Record> events_of(const TestRelay& relay, const std::string& session,
                                                  std::string_view event) {
    std::vector<TestRelay::Record> out;
    for (const auto& r : relay.forward_records(session)) {
      if (r.event == event) out.push_back(r);
    }
    return out;
  }

  std::shared_ptr<Sessions> sessions_;
};

TEST_F(RelayForward, APhoneReachesTheSessionOverTlsThroughRelayBridgeAndPipe) {
  for (bool tls : {false, true}) {
    auto relay = start_relay(tls);
    relay->set_announced_view(R"({"bytesPerSec":50000,"maxSide":320})");
    auto config = fast_relay_config(relay->url("localhost"));
    auto supervisor = start_registered(*relay, config);
    const std::size_t before = sessions_->snapshot().size();

    Phone phone(io_, certificate());
    ASSERT_EQ(run(phone.connect(relay->phone_port())), "");
    std::string payload(1 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 + (i >> 9));
    const auto echoed = run(phone.echo(payload));
    EXPECT_TRUE(echoed == payload) << phone.last_error << "; session: "
                                   << (sessions_->snapshot().empty() ? "none" : sessions_->snapshot().back().failure)
                                   << "; the echo differs from byte "
                                   << std::distance(payload.begin(),
                                                    std::mismatch(payload.begin(), payload.end(), echoed.begin()).first);

    auto seen = sessions_->snapshot();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_TRUE(seen.back().handshake);
    EXPECT_TRUE(seen.back().relay_slot);
    EXPECT_GE(seen.back().number, 1u);
    EXPECT_EQ(seen.back().limits, (ViewLimits{50'000, 320}));
    const std::string name = "phone-1";
    for (const auto& r : events_of(*relay, name, "binary")) EXPECT_LE(r.text.size(), relay_bridge_chunk);

    // The phone hangs up: the relay closes the forward, the session reads the end of its stream.
    phone.close();
    ASSERT_TRUE(eventually([&] { return sessions_->snapshot().back().end_of_stream; }));
    ASSERT_TRUE(eventually([&] { return server_->admission.relay_count() == 0; }));
    shut_down();
    EXPECT_TRUE(ended(supervisor, 5s));
    shutdown_.first.send(false);
  }
}

TEST_F(RelayForward, TheEndOfTheSessionSendsACloseWithoutCode) {
  sessions_->mode = Sessions::Mode::end_after_handshake;
  auto relay = start_relay(false);
  auto supervisor = start_registered(*relay, fast_relay_config(relay->url()));
  Phone phone(io_, certificate());
  ASSERT_EQ(run(phone.connect(relay->phone_port())), "");
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !events_of(r, "phone-1", "close").empty(); }));
  EXPECT_EQ(events_of(*relay, "phone-1", "close")[0].code, std::nullopt);
  ASSERT_TRUE(eventually([&] { return server_->admission.relay_count() == 0; }));
}

TEST_F(RelayForward, ATextFromTheRelayAfterReadyEndsThePhonesSession) {
  auto relay = start_relay(false);
  auto supervisor = start_registered(*relay, fast_relay_config(relay->url()));
  Phone phone(io_, certificate());
  ASSERT_EQ(run(phone.connect(relay->phone_port())), "");
  EXPECT_EQ(run(phone.echo("hello")), "hello");
  ASSERT_TRUE(relay->send_forward_text("phone-1", R"({"type":"gone"})"));
  ASSERT_TRUE(eventually([&] { return sessions_->snapshot().at(0).end_of_stream; }));
  // The connection is dropped without a close message of the PC's.
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !events_of(r, "phone-1", "ended").empty(); }));
  EXPECT_TRUE(events_of(*relay, "phone-1", "close").empty());
}

TEST_F(RelayForward, SixStalledAnnouncementsMakeFourForwardsThatTimeOutAndFreeTheirSlots) {
  auto relay = start_relay(false);
  relay->set_forward(TestRelay::Forward::stall);
  auto config = fast_relay_config(relay->url());
  auto supervisor = start_registered(*relay, config);
  const auto announced = Clock::now();
  for (int i = 1; i <= 6; ++i) ASSERT_TRUE(relay->announce("s" + std::to_string(i)));
  ASSERT_TRUE(eventually([&] { return count_logs(log::Level::debug, "전달 연결을 열지 못함: 시간 초과") == 4; }));
  EXPECT_GE(Clock::now() - announced, config.connect_timeout);
  ASSERT_TRUE(eventually([&] { return server_->admission.relay_count() == 0; }));
  std::set<std::string> forwarded;
  for (const auto& r : relay->forward_records()) {
    if (r.event == "accepted") forwarded.insert(r.session);
  }
  EXPECT_EQ(forwarded.size(), 4u);
  EXPECT_TRUE(sessions_->snapshot().empty());
  // The slots are free again: a later phone gets through.
  relay->set_forward(TestRelay::Forward::ready);
  Phone phone(io_, certificate());
  EXPECT_EQ(run(phone.connect(relay->phone_port())), "");
}

TEST_F(RelayForward, AForwardTheRelayRefusesIsLoggedAndGivesItsSlotBack) {
  auto relay = start_relay(false);
  relay->set_forward(TestRelay::Forward::refuse);
  auto supervisor = start_registered(*relay, fast_relay_config(relay->url()));
  ASSERT_TRUE(relay->announce("abc"));
  ASSERT_TRUE(eventually([&] { return count_logs(log::Level::debug, "전달 연결을 열지 못함: 중계가 닫음 (1008)") == 1; }));
  EXPECT_TRUE(eventually([&] { return server_->admission.relay_count() == 0; }));
}

TEST_F(RelayForward, ARelayThatStopsReadingIsDroppedWithoutCloseAfterTheSendTimeOut) {
  sessions_->mode = Sessions::Mode::write_until_refused;
  auto relay = start_relay(false);
  auto config = fast_relay_config(relay->url());
  config.send_timeout = 300ms;
  auto supervisor = start_registered(*relay, config);
  Phone phone(io_, certificate());
  ASSERT_EQ(run(phone.connect(relay->phone_port())), "");
  const auto stopped = Clock::now();
  relay->stop_reading_forward("phone-1");
  ASSERT_EQ(run(phone.send("g")), "");
  ASSERT_TRUE(eventually([&] { return !sessions_->snapshot().at(0).failure.empty(); }));
  const auto seen = sessions_->snapshot().at(0);
  EXPECT_GE(seen.ended - stopped, config.send_timeout);
  EXPECT_TRUE(events_of(*relay, "phone-1", "close").empty());
  EXPECT_TRUE(eventually([&] { return server_->admission.relay_count() == 0; }));
}

TEST_F(RelayForward, BadSessionNamesAreIgnored) {
  auto relay = start_relay(false);
  auto ctx = context(fast_relay_config(relay->url()), stand_in(sessions_));
  for (const std::string& name : {std::string("a.b"), std::string(65, 'a'), std::string(), std::string("a b")}) {
    accept_relay_session(ctx, server_, name, {});
  }
  EXPECT_EQ(count_logs(log::Level::debug, "이상한 session 이름을 무시합니다"), 4u);
  EXPECT_EQ(server_->admission.relay_count(), 0u);
  accept_relay_session(ctx, server_, std::string(64, 'a'), {});
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !r.forward_records(std::string(64, 'a')).empty(); }));
}

TEST_F(RelayForward, AShutdownWhileAForwardConnectsEndsItReleasesTheSlotAndStartsNoSession) {
  auto relay = start_relay(false);
  relay->set_forward(TestRelay::Forward::stall);
  auto config = fast_relay_config(relay->url());
  config.connect_timeout = 60s;
  auto ctx = context(config, stand_in(sessions_));
  accept_relay_session(ctx, server_, "late", {});
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !events_of(r, "late", "accepted").empty(); }));
  EXPECT_EQ(server_->admission.relay_count(), 1u);
  const auto start = Clock::now();
  shut_down();
  EXPECT_TRUE(all_ended(server_->tasks, 2s)) << "the forward is one of the server's tasks and ends";
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(server_->admission.relay_count(), 0u);
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !events_of(r, "late", "ended").empty(); }));
  EXPECT_TRUE(sessions_->snapshot().empty());
  EXPECT_EQ(count_logs(log::Level::debug, "전달 연결을 열지 못함: 시간 초과"), 0u);
}

TEST_F(RelayForward, ClosedServerTasksRefuseTheBridgeAndTheSession) {
  auto relay = start_relay(false);
  auto ctx = context(fast_relay_config(relay->url()), stand_in(sessions_));
  server_->tasks.close();
  // Through the announcement: the forward itself is not started.
  accept_relay_session(ctx, server_, "first", {});
  EXPECT_EQ(server_->admission.relay_count(), 0u);
  // A forward already running when the set closed: it connects, then starts nothing.
  auto slot = admit_relay_session(server_);
  ASSERT_TRUE(slot.has_value());
  auto opened = run(relay_open_forward(ctx, server_, relay->url() + "/pc/session/second", std::move(*slot), {}));
  EXPECT_TRUE(opened.has_value());
  EXPECT_EQ(server_->admission.relay_count(), 0u);
  ASSERT_TRUE(relay->wait_until([](const TestRelay& r) { return !events_of(r, "second", "ended").empty(); }));
  EXPECT_TRUE(sessions_->snapshot().empty());
  EXPECT_TRUE(relay->forward_records("first").empty());
}

}  // namespace
}  // namespace orvane::core::relay_test
