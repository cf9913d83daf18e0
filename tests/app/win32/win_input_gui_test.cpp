// Phone input through SendInput, read back as Windows delivers it: cursor moves by exactly the
// given amount (the prefix's pointer acceleration is off), buttons, chords with the extended-key
// bit, and typed Unicode text arriving in a focused window.

#include "app/win32/win_input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/win32/test_window.hpp"

namespace {

using orvane::app::WinInput;
using orvane::app::test::TestWindow;
using orvane::app::test::WindowMessage;
using orvane::proto::KeyAction;
using orvane::proto::PointerButton;

POINT cursor_pos() {
  POINT p{};
  ::GetCursorPos(&p);
  return p;
}

bool extended_bit(const WindowMessage& m) { return (m.lparam >> 24) & 1; }

class WinInputGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window.handle(), nullptr);
    ::SetCursorPos(300, 250);
    ASSERT_TRUE(window.bring_forward());
    window.pump_until([] { return false; }, std::chrono::milliseconds(50));
    window.messages.clear();
  }

  TestWindow window{100, 100, 400, 300};
  WinInput input{{}};
};

TEST_F(WinInputGui, MovesAreRelativeAndExact) {
  const std::vector<POINT> moves = {{25, -40}, {-3, 2}, {120, 90}, {-142, -52}};
  ::SetCursorPos(400, 300);
  ASSERT_TRUE(window.pump_until([] { return cursor_pos().x == 400 && cursor_pos().y == 300; }));
  POINT expected{400, 300};
  for (const auto& move : moves) {
    input.move_mouse(move.x, move.y);
    expected.x += move.x;
    expected.y += move.y;
    EXPECT_TRUE(window.pump_until([&] { return cursor_pos().x == expected.x && cursor_pos().y == expected.y; }))
        << "after (" << move.x << ", " << move.y << ") at (" << cursor_pos().x << ", " << cursor_pos().y << ")";
  }
}

TEST_F(WinInputGui, ButtonsAndWheelReachTheWindow) {
  input.press_mouse_button(PointerButton::Left, KeyAction::Press);
  input.press_mouse_button(PointerButton::Right, KeyAction::Down);
  input.press_mouse_button(PointerButton::Right, KeyAction::Up);
  input.press_mouse_button(PointerButton::Middle, KeyAction::Press);
  input.scroll_mouse(-2);
  const std::vector<UINT> expected = {WM_LBUTTONDOWN, WM_LBUTTONUP,  WM_RBUTTONDOWN, WM_RBUTTONUP,
                                      WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MOUSEWHEEL};
  ASSERT_TRUE(window.pump_until([&] { return window.messages.size() >= expected.size(); }));
  std::vector<UINT> got;
  for (const auto& m : window.messages) got.push_back(m.message);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(window.of(WM_MOUSEWHEEL).at(0).wparam), -240);
}

TEST_F(WinInputGui, ChordsArriveWholeWithTheExtendedBit) {
  // Shift+a types a capital A.
  input.press_key(4, 0x02, KeyAction::Press);
  ASSERT_TRUE(window.pump_until([&] { return window.of(WM_KEYUP).size() >= 2; }));
  const auto downs = window.of(WM_KEYDOWN);
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].wparam, static_cast<WPARAM>(VK_SHIFT));
  EXPECT_EQ(downs[1].wparam, static_cast<WPARAM>('A'));
  const auto chars = window.of(WM_CHAR);
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars[0].wparam, static_cast<WPARAM>(L'A'));
  EXPECT_EQ(window.of(WM_KEYUP).back().wparam, static_cast<WPARAM>(VK_SHIFT));

  // Right arrow is extended, the keypad Enter is not.
  window.messages.clear();
  input.press_key(79, 0, KeyAction::Press);
  input.press_key(88, 0, KeyAction::Press);
  ASSERT_TRUE(window.pump_until([&] { return window.of(WM_KEYUP).size() >= 2; }));
  const auto keys = window.of(WM_KEYDOWN);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].wparam, static_cast<WPARAM>(VK_RIGHT));
  EXPECT_TRUE(extended_bit(keys[0]));
  EXPECT_TRUE(extended_bit(window.of(WM_KEYUP)[0]));
  EXPECT_EQ(keys[1].wparam, static_cast<WPARAM>(VK_RETURN));
  EXPECT_FALSE(extended_bit(keys[1]));

  // Held down across two calls: ctrl stays down until its up.
  window.messages.clear();
  input.press_key(4, 0x01, KeyAction::Down);
  input.press_key(4, 0x01, KeyAction::Up);
  ASSERT_TRUE(window.pump_until([&] { return window.of(WM_KEYUP).size() >= 2; }));
  ASSERT_EQ(window.of(WM_KEYDOWN).size(), 2u);
  EXPECT_EQ(window.of(WM_KEYDOWN)[0].wparam, static_cast<WPARAM>(VK_CONTROL));
  EXPECT_EQ(window.of(WM_KEYUP)[0].wparam, static_cast<WPARAM>('A'));
  EXPECT_EQ(window.of(WM_KEYUP)[1].wparam, static_cast<WPARAM>(VK_CONTROL));
  EXPECT_GE(::GetKeyState(VK_CONTROL), 0);  // released
}

TEST_F(WinInputGui, UnicodeTextArrivesAsTyped) {
  const std::u16string expected = u"a\u00e9\ud55c\U0001F600\tb\r";
  input.type_text("a\xC3\xA9\xED\x95\x9C\xF0\x9F\x98\x80\tb\r\n");
  ASSERT_TRUE(window.pump_until([&] { return window.of(WM_CHAR).size() >= expected.size(); }));
  std::u16string got;
  for (const auto& m : window.of(WM_CHAR)) got.push_back(static_cast<char16_t>(m.wparam));
  EXPECT_EQ(got, expected);
}

TEST_F(WinInputGui, LongTextArrivesWhole) {
  std::string text;
  for (int i = 0; i < 250; ++i) text.push_back(static_cast<char>('a' + i % 26));
  input.type_text(text);
  ASSERT_TRUE(window.pump_until([&] { return window.of(WM_CHAR).size() >= text.size(); }));
  std::string got;
  for (const auto& m : window.of(WM_CHAR)) got.push_back(static_cast<char>(m.wparam));
  EXPECT_EQ(got, text);
}

}  // namespace
