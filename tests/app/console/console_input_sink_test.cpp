// The console's input stand-in writes what a phone injects to the log; typed text only by size.

#include "app/console/console_input_sink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.hpp"

namespace {

using orvane::core::log::Capture;
using orvane::core::log::Level;
using orvane::proto::KeyAction;
using orvane::proto::PointerButton;

TEST(ConsoleInputSink, LogsEveryInjectedInput) {
  orvane::app::console::ConsoleInputSink sink;
  Capture capture;
  sink.move_mouse(-3, 12);
  sink.press_mouse_button(PointerButton::Right, KeyAction::Down);
  sink.scroll_mouse(-2);
  sink.press_key(0x04, 0x02, KeyAction::Press);
  sink.press_media_key(0xCD, KeyAction::Up);
  sink.type_text("비밀번호123");
  sink.open_url("https://www.example.com/");
  EXPECT_TRUE(sink.can_open_apps());

  std::vector<std::string> texts;
  for (const auto& e : capture.events()) {
    EXPECT_EQ(e.level, Level::info);
    EXPECT_EQ(e.target, "orvane_app::console");
    texts.push_back(e.text);
  }
  const std::vector<std::string> expected = {
      "입력: move_mouse -3 12",
      "입력: press_mouse_button right down",
      "입력: scroll_mouse -2",
      "입력: press_key 4 2 press",
      "입력: press_media_key 205 up",
      "입력: type_text (15 bytes)",
      "입력: open_url https://www.example.com/",
  };
  EXPECT_EQ(texts, expected);
}

}  // namespace
