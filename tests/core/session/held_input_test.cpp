// What a phone leaves held down, and how it is let go.

#include "core/session/held_input.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "input_calls.hpp"

namespace orvane::core {
namespace {

using proto::KeyAction;
using proto::PointerButton;
using test::Lines;

proto::Message key(std::uint16_t usage, std::uint8_t modifiers, KeyAction action) {
  return proto::Key{usage, modifiers, action};
}
proto::Message media(std::uint16_t usage, KeyAction action) { return proto::Media{usage, action}; }
proto::Message button(PointerButton b, KeyAction action) { return proto::MouseButton{b, action}; }

TEST(HeldInput, ReleasesWhatIsStillDownInItsOrder) {
  struct Case {
    const char* name;
    std::vector<proto::Message> sent;
    Lines released;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"moves, scrolls, text and sites hold nothing",
       {proto::MouseMove{1, 2}, proto::MouseScroll{3}, proto::Text{"x"}, proto::OpenApp{"youtube"}},
       {}},
      {"a drag", {button(PointerButton::Left, KeyAction::Down), proto::MouseMove{5, 0}},
       {"press_mouse_button left up"}},
      {"a finished drag", {button(PointerButton::Left, KeyAction::Down), button(PointerButton::Left, KeyAction::Up)},
       {}},
      {"a click after a down", {button(PointerButton::Right, KeyAction::Down), button(PointerButton::Right, KeyAction::Press)},
       {}},
      {"a held Shift alone", {key(0, 2, KeyAction::Down)}, {"press_key 0 2 up"}},
      {"Shift+A down", {key(4, 2, KeyAction::Down)}, {"press_key 4 0 up", "press_key 0 2 up"}},
      {"Shift+A down and up", {key(4, 2, KeyAction::Down), key(4, 2, KeyAction::Up)}, {}},
      {"a press after a down", {key(4, 2, KeyAction::Down), key(4, 2, KeyAction::Press)}, {}},
      {"keys in the order they went down, modifiers together",
       {key(7, 1, KeyAction::Down), key(4, 0, KeyAction::Down), key(9, 128, KeyAction::Down), key(7, 0, KeyAction::Down)},
       {"press_key 7 0 up", "press_key 4 0 up", "press_key 9 0 up", "press_key 0 129 up"}},
      {"an up releases its own usage and bits only",
       {key(4, 3, KeyAction::Down), key(5, 0, KeyAction::Down), key(4, 1, KeyAction::Up)},
       {"press_key 5 0 up", "press_key 0 2 up"}},
      {"a press of Ctrl+C lets go of a held Ctrl",
       {key(0, 1, KeyAction::Down), key(6, 1, KeyAction::Press)}, {}},
      {"an up of a key never down is harmless", {key(4, 0, KeyAction::Up), key(0, 255, KeyAction::Up)}, {}},
      {"a key without effect is still let go", {key(224, 0, KeyAction::Down)}, {"press_key 224 0 up"}},
      {"media", {media(0xE9, KeyAction::Down), media(0xCD, KeyAction::Down), media(0xE9, KeyAction::Up)},
       {"press_media_key 205 up"}},
      {"a key twice down is released once", {key(4, 0, KeyAction::Down), key(4, 0, KeyAction::Down)},
       {"press_key 4 0 up"}},
      {"everything at once: keys, modifiers, media, buttons",
       {button(PointerButton::Middle, KeyAction::Down), media(0xB5, KeyAction::Down), key(40, 4, KeyAction::Down),
        button(PointerButton::Left, KeyAction::Down), key(0, 16, KeyAction::Down)},
       {"press_key 40 0 up", "press_key 0 20 up", "press_media_key 181 up", "press_mouse_button middle up",
        "press_mouse_button left up"}},
  };
  for (const auto& c : cases) {
    HeldInput held;
    for (const auto& m : c.sent) held.note(m);
    EXPECT_EQ(held.empty(), c.released.empty()) << c.name;
    test::FakeInputSink sink;
    held.release(sink);
    EXPECT_EQ(test::lines_of(sink.calls()), c.released) << c.name;
    EXPECT_TRUE(held.empty()) << c.name;
    held.release(sink);
    EXPECT_EQ(sink.calls().size(), c.released.size()) << c.name << ": a second release has nothing to let go";
  }
}

TEST(HeldInputGuard, ADestroyedRecordLetsGoOfWhatIsHeld) {
  auto sink = std::make_shared<test::FakeInputSink>();
  {
    HeldInputGuard guard(sink);
    guard.note(button(PointerButton::Left, KeyAction::Down));
    guard.note(key(4, 2, KeyAction::Down));
  }
  EXPECT_EQ(test::lines_of(sink->calls()),
            (Lines{"press_key 4 0 up", "press_key 0 2 up", "press_mouse_button left up"}));
}

TEST(HeldInputGuard, ReleasedOnceWhateverComesAfter) {
  auto sink = std::make_shared<test::FakeInputSink>();
  {
    HeldInputGuard guard(sink);
    guard.note(media(0xCD, KeyAction::Down));
    guard.release();
    EXPECT_TRUE(guard.held().empty());
    guard.release();
  }
  EXPECT_EQ(test::lines_of(sink->calls()), (Lines{"press_media_key 205 up"}));
}

TEST(HeldInputGuard, WithoutASinkNothingHappens) {
  HeldInputGuard guard(nullptr);
  guard.note(key(4, 1, KeyAction::Down));
  guard.release();  // no sink to call: must not crash
}

}  // namespace
}  // namespace orvane::core
