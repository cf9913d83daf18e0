// Input messages onto the sink, the streaming sites and the power action words.

#include "core/session/input_dispatch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "input_calls.hpp"

namespace orvane::core {
namespace {

using proto::KeyAction;
using proto::PointerButton;
using test::Lines;

TEST(DispatchInput, EachInputMessageMakesExactlyItsOneCall) {
  struct Case {
    proto::Message message;
    Lines calls;
  };
  const std::vector<Case> cases = {
      {proto::MouseMove{-3, 12}, {"move_mouse -3 12"}},
      {proto::MouseMove{INT32_MIN, INT32_MAX}, {"move_mouse -2147483648 2147483647"}},
      {proto::MouseButton{PointerButton::Middle, KeyAction::Down}, {"press_mouse_button middle down"}},
      {proto::MouseScroll{20'000'000}, {"scroll_mouse 20000000"}},
      {proto::Key{4, 9, KeyAction::Press}, {"press_key 4 9 press"}},
      {proto::Key{0, 8, KeyAction::Up}, {"press_key 0 8 up"}},
      {proto::Media{0xCD, KeyAction::Press}, {"press_media_key 205 press"}},
      {proto::Text{"a\r\nb"}, {"type_text a\r\nb"}},
      {proto::Text{""}, {"type_text "}},
      {proto::OpenApp{"youtube"}, {"open_url https://www.youtube.com/"}},
      {proto::OpenApp{"Netflix"}, {}},
      {proto::Ping{1}, {}},
      {proto::Power{2, "lock"}, {}},
  };
  for (const auto& c : cases) {
    test::FakeInputSink sink;
    dispatch_input(sink, c.message);
    EXPECT_EQ(test::lines_of(sink.calls()), c.calls) << proto::encode_message(c.message);
    EXPECT_EQ(sink.can_open_apps_calls(), 0);
  }
}

TEST(StreamingSites, SevenKeysComparedByteForByte) {
  const std::vector<std::pair<std::string, std::string>> known = {
      {"prime", "https://www.primevideo.com/"},     {"tving", "https://www.tving.com/"},
      {"wavve", "https://www.wavve.com/"},          {"disney", "https://www.disneyplus.com/"},
      {"netflix", "https://www.netflix.com/"},      {"youtube", "https://www.youtube.com/"},
      {"coupangplay", "https://www.coupangplay.com/"},
  };
  for (const auto& [key, address] : known) EXPECT_EQ(streaming_site_address(key), address) << key;
  for (std::string_view other : {"Netflix", "netflix ", " netflix", "NETFLIX", "netflix\n", "", "coupang",
                                 "disney+", "youtube.com", "primevideo"}) {
    EXPECT_EQ(streaming_site_address(other), std::nullopt) << '"' << other << '"';
  }
  EXPECT_EQ(streaming_site_address(std::string_view("netflix\0", 8)), std::nullopt) << "an embedded NUL";
}

TEST(ParsePowerAction, OnlyTheFourLowerCaseWords) {
  EXPECT_EQ(parse_power_action("lock"), PowerAction::Lock);
  EXPECT_EQ(parse_power_action("sleep"), PowerAction::Sleep);
  EXPECT_EQ(parse_power_action("restart"), PowerAction::Restart);
  EXPECT_EQ(parse_power_action("shutdown"), PowerAction::Shutdown);
  for (std::string_view other : {"Lock", "LOCK", "lock ", " lock", "reboot", "shut_down", "hibernate", "", "0"}) {
    EXPECT_EQ(parse_power_action(other), std::nullopt) << '"' << other << '"';
  }
}

}  // namespace
}  // namespace orvane::core
