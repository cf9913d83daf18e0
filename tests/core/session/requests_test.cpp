// The input and power steps on a session record without a connection: what is queued for the
// writer at the moment the power handler runs, a full text queue, the last-input instant, and
// the held-input record when the record goes away or a tunnel opens.

#include "core/session/requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/server/admission.hpp"
#include "input_calls.hpp"

namespace orvane::core {
namespace {

namespace asio = boost::asio;
using proto::KeyAction;
using proto::PointerButton;
using test::Lines;

// Reads the writer's text queue at the moment the handler is called.
class PeekingPowerHandler : public PowerHandler {
 public:
  explicit PeekingPowerHandler(async::QueueReceiver<std::string>& texts) : texts_(texts) {}
  void handle_power_request(PowerAction action, std::string_view phone_name) override {
    calls.push_back(std::string(power_action_name(action)) + " " + std::string(phone_name));
    while (auto text = texts_.try_receive()) queued_before.push_back(*text);
  }
  std::vector<std::string> calls;
  std::vector<std::string> queued_before;

 private:
  async::QueueReceiver<std::string>& texts_;
};

class SessionRecordTest : public ::testing::Test {
 protected:
  SessionRecordTest() : shutdown_(async::make_watch<bool>(false)) {}

  // An authenticated session of phone "phone-a" on a server with `config` and no identity store.
  // `more` may add to the configuration once the writer's text queue exists.
  void make(ServiceConfig config,
            const std::function<void(ServiceConfig&, async::QueueReceiver<std::string>&)>& more = {}) {
    auto [senders, inputs] = make_writer_inputs();
    texts_.emplace(std::move(inputs.text_queue));
    if (more) more(config, *texts_);
    ServerStateParts parts;
    parts.config = std::move(config);
    state_ = make_server_state(shutdown_.second, std::move(parts));
    auto slot = admit_preauth(state_, asio::ip::make_address("127.0.0.1"));
    ASSERT_TRUE(slot);
    session_.emplace(state_, io_.get_executor(), std::move(*slot), 1, false, std::nullopt, std::move(senders),
                     async::make_watch(RelayKeyState{}).second, async::make_watch(RdpStatus{}).second,
                     shutdown_.second, SessionClock::now() + std::chrono::hours(1));
    session_->phase = session_phase::Authenticated{};
    session_->device_id = "phone-a";
  }

  Step handle(const proto::Message& message) {
    auto done = asio::co_spawn(io_, handle_authenticated_request(*session_, message), asio::use_future);
    io_.restart();
    io_.run();
    return done.get();
  }

  std::vector<std::string> queued() {
    std::vector<std::string> out;
    while (auto text = texts_->try_receive()) out.push_back(*text);
    return out;
  }

  asio::io_context io_;
  std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>> shutdown_;
  std::shared_ptr<ServerState> state_;
  std::optional<async::QueueReceiver<std::string>> texts_;
  std::optional<Session> session_;
};

TEST_F(SessionRecordTest, PowerOkIsQueuedBeforeTheHandlerRuns) {
  std::shared_ptr<PeekingPowerHandler> handler;
  make(ServiceConfig{}, [&](ServiceConfig& config, async::QueueReceiver<std::string>& texts) {
    handler = std::make_shared<PeekingPowerHandler>(texts);
    config.power_handler = handler;
  });
  EXPECT_EQ(handle(proto::Power{9, "shutdown"}), Step::go_on);
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"shutdown phone-a"})) << "no identity store: the deviceId";
  EXPECT_EQ(handler->queued_before, (std::vector<std::string>{R"({"type":"power_ok","id":9})"}));
}

TEST_F(SessionRecordTest, AFullTextQueueStillRunsTheHandlerAndEndsTheSession) {
  ServiceConfig config;
  auto handler = std::make_shared<test::FakePowerHandler>();
  config.power_handler = handler;
  make(config);
  for (std::size_t i = 0; i < text_queue_capacity; ++i) {
    ASSERT_FALSE(queue_owned_message(session_->senders.text_queue, proto::Pong{i}));
  }
  EXPECT_EQ(handle(proto::Power{5, "lock"}), Step::end);
  EXPECT_EQ(handler->requests(), (std::vector<test::FakePowerHandler::Request>{{PowerAction::Lock, "phone-a"}}));
  const auto texts = queued();
  ASSERT_EQ(texts.size(), text_queue_capacity);
  EXPECT_EQ(texts.back(), R"({"type":"pong","id":255})") << "power_ok found no room";
}

TEST_F(SessionRecordTest, WithoutAnInputSinkInputIsRefusedAndStillCountsAsInput) {
  make(ServiceConfig{});
  session_->last_input.send(SessionClock::time_point{});
  const auto sent_at = SessionClock::now();
  EXPECT_EQ(handle(proto::MouseMove{1, 1}), Step::go_on);
  EXPECT_GE(session_->last_input.current(), sent_at);
  EXPECT_EQ(queued(), (std::vector<std::string>{R"({"type":"error","id":null,"code":"unsupported"})"}));
}

TEST_F(SessionRecordTest, InputIsNotedAsItIsDispatched) {
  ServiceConfig config;
  auto sink = std::make_shared<test::FakeInputSink>();
  config.input_sink = sink;
  make(config);
  session_->last_input.send(SessionClock::time_point{});
  const auto sent_at = SessionClock::now();
  EXPECT_EQ(handle(proto::Key{4, 2, KeyAction::Down}), Step::go_on);
  EXPECT_GE(session_->last_input.current(), sent_at);
  EXPECT_EQ(handle(proto::MouseButton{PointerButton::Left, KeyAction::Down}), Step::go_on);
  EXPECT_EQ(queued(), std::vector<std::string>{}) << "input is never answered";
  EXPECT_FALSE(session_->held_input.held().empty());
  EXPECT_EQ(test::lines_of(sink->calls()), (Lines{"press_key 4 2 down", "press_mouse_button left down"}));
}

// What the tunnel does when it opens: from then on input is ignored, so what is held goes up now.
TEST_F(SessionRecordTest, ReleasingForATunnelLetsGoOnceAndTheEndFindsNothingMore) {
  ServiceConfig config;
  auto sink = std::make_shared<test::FakeInputSink>();
  config.input_sink = sink;
  make(config);
  handle(proto::MouseButton{PointerButton::Left, KeyAction::Down});
  handle(proto::Key{0, 1, KeyAction::Down});
  session_->held_input.release();
  const Lines released = {"press_mouse_button left down", "press_key 0 1 down", "press_key 0 1 up",
                          "press_mouse_button left up"};
  EXPECT_EQ(test::lines_of(sink->calls()), released);
  session_.reset();
  EXPECT_EQ(test::lines_of(sink->calls()), released) << "nothing left for the record's end";
}

TEST_F(SessionRecordTest, ASessionRecordDestroyedWithoutItsEndLetsGoOfWhatIsHeld) {
  ServiceConfig config;
  auto sink = std::make_shared<test::FakeInputSink>();
  config.input_sink = sink;
  make(config);
  handle(proto::Media{0xCD, KeyAction::Down});
  handle(proto::Key{4, 0, KeyAction::Down});
  session_.reset();
  EXPECT_EQ(test::lines_of(sink->calls()),
            (Lines{"press_media_key 205 down", "press_key 4 0 down", "press_key 4 0 up", "press_media_key 205 up"}));
}

}  // namespace
}  // namespace orvane::core
