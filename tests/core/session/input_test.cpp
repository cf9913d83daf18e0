// Input end to end: each message onto the sink and never answered, the edge values, refusals, and
// what a phone held down let go of however its session ends.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/session/dispatch.hpp"
#include "input_calls.hpp"
#include "session_fixture.hpp"
#include "support/fake_platform.hpp"

namespace orvane::test::session {
namespace {

using proto::ErrorCode;

const std::string closed = "close without code";

class InputTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    credentials = seed();
  }

  core::ServiceConfig with_sink() {
    auto c = session_config();
    c.input_sink = sink;
    return c;
  }

  // Sends `text`, then a ping whose pong must be the very next message: nothing was answered.
  void send_unanswered(TestPhone& phone, const std::string& text, std::uint64_t ping_id) {
    ASSERT_TRUE(phone.send_text(text)) << text;
    ASSERT_TRUE(phone.send(proto::Ping{ping_id}));
    EXPECT_EQ(describe(phone.receive()), text_item(proto::Pong{ping_id})) << text;
  }

  // The sink's calls after the first `from`.
  Lines calls_from(std::size_t from) {
    auto all = lines_of(sink->calls());
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }

  std::shared_ptr<FakeInputSink> sink = std::make_shared<FakeInputSink>();
  PhoneCredentials credentials;
};

TEST_F(InputTest, EachMessageMakesItsOneCallAndGetsNoReply) {
  auto service = start(with_sink());
  auto phone = welcomed(*service, credentials);
  struct Case {
    std::string sent;
    Lines calls;
  };
  const std::vector<Case> cases = {
      {R"({"type":"mouse_move","dx":-3,"dy":12})", {"move_mouse -3 12"}},
      {R"({"type":"mouse_button","button":"left","action":"down"})", {"press_mouse_button left down"}},
      {R"({"type":"mouse_button","button":"right","action":"press"})", {"press_mouse_button right press"}},
      {R"({"type":"mouse_button","button":"left","action":"up"})", {"press_mouse_button left up"}},
      {R"({"type":"mouse_scroll","steps":-2})", {"scroll_mouse -2"}},
      {R"({"type":"mouse_scroll","steps":20000000})", {"scroll_mouse 20000000"}},
      {R"({"type":"key","usage":4,"modifiers":1,"action":"press"})", {"press_key 4 1 press"}},
      {R"({"type":"key","usage":4,"modifiers":9,"action":"press"})", {"press_key 4 9 press"}},
      {R"({"type":"key","usage":0,"modifiers":8,"action":"press"})", {"press_key 0 8 press"}},
      {R"({"type":"key","usage":224,"modifiers":0,"action":"press"})", {"press_key 224 0 press"}},
      {R"({"type":"media","usage":205,"action":"press"})", {"press_media_key 205 press"}},
      {R"({"type":"media","usage":1,"action":"press"})", {"press_media_key 1 press"}},
      {R"({"type":"text","text":"a\r\nb\rc\td"})", {"type_text a\r\nb\rc\td"}},
      {R"({"type":"text","text":""})", {"type_text "}},
      {R"({"type":"open_app","app":"netflix"})", {"open_url https://www.netflix.com/"}},
      {R"({"type":"open_app","app":"coupangplay"})", {"open_url https://www.coupangplay.com/"}},
      {R"({"type":"open_app","app":"Netflix"})", {}},
      {R"({"type":"open_app","app":"netflix "})", {}},
      {R"({"dx":7,"type":"mouse_move","dy":8,"extra":[1]})", {"move_mouse 7 8"}},
  };
  std::uint64_t ping = 100;
  for (const auto& c : cases) {
    const auto before = sink->calls().size();
    send_unanswered(phone, c.sent, ping++);
    EXPECT_EQ(calls_from(before), c.calls) << c.sent;
  }
}

TEST_F(InputTest, AnInputMessageThatBreaksItsTableIsABadRequestAndTheSessionGoesOn) {
  auto service = start(with_sink());
  auto phone = welcomed(*service, credentials);
  const std::string bad_request = text_item(proto::Error{std::nullopt, ErrorCode::BadRequest});
  for (std::string text : {R"({"type":"mouse_move","dx":3.0,"dy":1})", R"({"type":"mouse_move","dx":3})",
                           R"({"type":"key","usage":4,"modifiers":256,"action":"press"})",
                           R"({"type":"key","usage":65536,"modifiers":0,"action":"press"})",
                           R"({"type":"mouse_button","button":"Left","action":"down"})",
                           R"({"type":"media","usage":205})", R"({"type":"open_app","app":null})",
                           R"({"type":"mouse_scroll","steps":2147483648})"}) {
    ASSERT_TRUE(phone.send_text(text));
    EXPECT_EQ(describe(phone.receive()), bad_request) << text;
  }
  send_unanswered(phone, R"({"type":"mouse_move","dx":1,"dy":1})", 9);
  EXPECT_EQ(lines_of(sink->calls()), (Lines{"move_mouse 1 1"}));
}

TEST_F(InputTest, WithoutAnInputSinkEveryInputMessageIsUnsupported) {
  auto service = start(session_config());
  auto phone = welcomed(*service, credentials);
  const std::string unsupported = text_item(proto::Error{std::nullopt, ErrorCode::Unsupported});
  for (std::string text : {R"({"type":"mouse_move","dx":1,"dy":2})", R"({"type":"text","text":"x"})",
                           R"({"type":"open_app","app":"youtube"})"}) {
    ASSERT_TRUE(phone.send_text(text));
    EXPECT_EQ(describe(phone.receive()), unsupported) << text;
  }
  ASSERT_TRUE(phone.send(proto::Ping{3}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Pong{3}));
}

// --- What was held, and how the session ended ---

enum class Ending { close_frame, end_of_stream, reset, timeout, replaced, unpaired, shutdown, too_large };

const char* name_of(Ending e) {
  switch (e) {
    case Ending::close_frame: return "close frame";
    case Ending::end_of_stream: return "end of stream";
    case Ending::reset: return "read error (reset)";
    case Ending::timeout: return "bye timeout";
    case Ending::replaced: return "bye replaced";
    case Ending::unpaired: return "bye unpaired";
    case Ending::shutdown: return "bye shutdown";
    case Ending::too_large: return "too_large";
  }
  return "?";
}

TEST_F(InputTest, WhatThePhoneHeldIsLetGoOfHoweverItsSessionEnds) {
  struct Case {
    Ending ending;
    std::vector<std::string> sent;
    Lines released;
  };
  const std::string shift_a_down = R"({"type":"key","usage":4,"modifiers":2,"action":"down"})";
  const std::string left_down = R"({"type":"mouse_button","button":"left","action":"down"})";
  const std::string move = R"({"type":"mouse_move","dx":5,"dy":0})";
  const std::vector<Case> cases = {
      {Ending::close_frame, {left_down, move}, {"press_mouse_button left up"}},
      {Ending::end_of_stream, {left_down, move, move}, {"press_mouse_button left up"}},
      {Ending::reset, {shift_a_down}, {"press_key 4 0 up", "press_key 0 2 up"}},
      {Ending::timeout,
       {R"({"type":"media","usage":233,"action":"down"})", R"({"type":"key","usage":0,"modifiers":17,"action":"down"})"},
       {"press_key 0 17 up", "press_media_key 233 up"}},
      {Ending::replaced, {R"({"type":"mouse_button","button":"right","action":"down"})", shift_a_down},
       {"press_key 4 0 up", "press_key 0 2 up", "press_mouse_button right up"}},
      {Ending::unpaired, {left_down}, {"press_mouse_button left up"}},
      {Ending::shutdown, {shift_a_down, left_down}, {"press_key 4 0 up", "press_key 0 2 up", "press_mouse_button left up"}},
      {Ending::too_large, {R"({"type":"key","usage":44,"modifiers":0,"action":"down"})"}, {"press_key 44 0 up"}},
      // Nothing is held once it went up again, or after a press.
      {Ending::close_frame, {shift_a_down, R"({"type":"key","usage":4,"modifiers":2,"action":"up"})"}, {}},
      {Ending::end_of_stream, {left_down, R"({"type":"mouse_button","button":"left","action":"press"})"}, {}},
      {Ending::shutdown, {shift_a_down, R"({"type":"key","usage":4,"modifiers":2,"action":"press"})"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.ending));
    sink = std::make_shared<FakeInputSink>();
    auto config = with_sink();
    if (c.ending == Ending::timeout) config.idle_timeout = short_deadline;
    auto service = start(config);
    auto phone = welcomed(*service, credentials);
    std::uint64_t ping = 1;
    for (const auto& text : c.sent) {
      ASSERT_TRUE(phone.send_text(text));
    }
    ASSERT_TRUE(phone.send(proto::Ping{ping}));
    ASSERT_EQ(describe(phone.receive()), text_item(proto::Pong{ping}));
    const auto dispatched = sink->calls().size();
    ASSERT_EQ(dispatched, c.sent.size());

    // Each way out is awaited until the session's end has begun: its release is its first step.
    switch (c.ending) {
      case Ending::close_frame:
        // The WebSocket answers a close frame itself, before the session sees it.
        ASSERT_TRUE(phone.close());
        ASSERT_TRUE(next_event_of<core::PhoneGone>(*service));
        break;
      case Ending::end_of_stream:
        phone.drop();
        ASSERT_TRUE(next_event_of<core::PhoneGone>(*service));
        break;
      case Ending::reset:
        phone.reset();
        ASSERT_TRUE(next_event_of<core::PhoneGone>(*service));
        break;
      case Ending::timeout:
        EXPECT_EQ(described(phone.receive_until_end(10s)),
                  (std::vector<std::string>{text_item(proto::Bye{proto::ByeReason::Timeout}), closed}));
        break;
      case Ending::replaced: {
        auto second = welcomed(*service, credentials);
        EXPECT_EQ(described(phone.receive_until_end()),
                  (std::vector<std::string>{text_item(proto::Bye{proto::ByeReason::Replaced}), closed}));
        break;
      }
      case Ending::unpaired:
        ASSERT_TRUE(service->handle().disconnect_phone(phone_a, proto::ByeReason::Unpaired));
        EXPECT_EQ(described(phone.receive_until_end()),
                  (std::vector<std::string>{text_item(proto::Bye{proto::ByeReason::Unpaired}), closed}));
        break;
      case Ending::shutdown: {
        auto read = std::async(std::launch::async, [&] { return described(phone.receive_until_end()); });
        ASSERT_TRUE(service->stop());
        EXPECT_EQ(read.get(), (std::vector<std::string>{text_item(proto::Bye{proto::ByeReason::Shutdown}), closed}));
        break;
      }
      case Ending::too_large:
        ASSERT_TRUE(phone.send_text(std::string(core::max_text_message + 1, ' ')));
        EXPECT_EQ(described(phone.receive_until_end()),
                  (std::vector<std::string>{text_item(proto::Error{std::nullopt, ErrorCode::TooLarge}), closed}));
        break;
    }
    EXPECT_EQ(calls_from(dispatched), c.released);
    service.reset();
    EXPECT_EQ(calls_from(dispatched), c.released) << "released once only";
  }
}

}  // namespace
}  // namespace orvane::test::session
