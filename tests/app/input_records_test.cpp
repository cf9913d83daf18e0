// Phone input as Windows input records: the usage tables, the chords' record order, extended
// keys, the wheel's saturation and typed text's units and batches.

#include "app/input_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>

namespace {

using namespace orvane::app;
using orvane::proto::KeyAction;
using orvane::proto::PointerButton;

constexpr std::uint32_t ext = key_flag::extended;
constexpr std::uint32_t up = key_flag::key_up;
constexpr std::uint32_t uni = key_flag::unicode;

InputRecord key(std::uint16_t virtual_key, std::uint32_t flags = 0) { return KeyRecord{virtual_key, 0, flags}; }
InputRecord unit(std::uint16_t value, std::uint32_t flags) { return KeyRecord{0, value, flags}; }
InputRecord mouse(std::uint32_t flags, std::int32_t data = 0) { return MouseRecord{0, 0, data, flags}; }

TEST(HidUsageToVk, EveryUsageOfTheTableAndNoOther) {
  std::map<std::uint16_t, std::uint16_t> expected;
  for (std::uint16_t u = 4; u <= 29; ++u) expected[u] = u + 61;
  for (std::uint16_t u = 30; u <= 38; ++u) expected[u] = u + 19;
  for (std::uint16_t u = 58; u <= 69; ++u) expected[u] = u + 54;
  for (std::uint16_t u = 89; u <= 97; ++u) expected[u] = u + 8;
  for (std::uint16_t u = 104; u <= 115; ++u) expected[u] = u + 20;
  const std::map<std::uint16_t, std::uint16_t> singles = {
      {39, 0x30},  {40, 0x0D},  {41, 0x1B},  {42, 0x08},  {43, 0x09},  {44, 0x20},  {45, 0xBD},
      {46, 0xBB},  {47, 0xDB},  {48, 0xDD},  {49, 0xDC},  {50, 0xDC},  {51, 0xBA},  {52, 0xDE},
      {53, 0xC0},  {54, 0xBC},  {55, 0xBE},  {56, 0xBF},  {57, 0x14},  {70, 0x2C},  {71, 0x91},
      {72, 0x13},  {73, 0x2D},  {74, 0x24},  {75, 0x21},  {76, 0x2E},  {77, 0x23},  {78, 0x22},
      {79, 0x27},  {80, 0x25},  {81, 0x28},  {82, 0x26},  {83, 0x90},  {84, 0x6F},  {85, 0x6A},
      {86, 0x6D},  {87, 0x6B},  {88, 0x0D},  {98, 0x60},  {99, 0x6E},  {101, 0x5D}, {127, 0xAD},
      {128, 0xAF}, {129, 0xAE}, {144, 0x15}, {145, 0x19}};
  expected.insert(singles.begin(), singles.end());
  ASSERT_EQ(expected.size(), 114u);

  for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
    const auto got = hid_usage_to_vk(static_cast<std::uint16_t>(u));
    const auto it = expected.find(static_cast<std::uint16_t>(u));
    if (it == expected.end()) {
      EXPECT_FALSE(got.has_value()) << "usage " << u;
    } else {
      EXPECT_EQ(got, it->second) << "usage " << u;
    }
  }
}

TEST(MediaUsageToVk, TheNineMediaKeysOnly) {
  const std::map<std::uint16_t, std::uint16_t> expected = {{0xB5, 0xB0}, {0xB6, 0xB1}, {0xB7, 0xB2},
                                                           {0xCD, 0xB3}, {0xE2, 0xAD}, {0xE9, 0xAF},
                                                           {0xEA, 0xAE}, {0x223, 0xAC}, {0x224, 0xA6}};
  for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
    const auto it = expected.find(static_cast<std::uint16_t>(u));
    const auto got = media_usage_to_vk(static_cast<std::uint16_t>(u));
    if (it == expected.end()) {
      EXPECT_FALSE(got.has_value()) << "usage " << u;
    } else {
      EXPECT_EQ(got, it->second) << "usage " << u;
    }
  }
}

TEST(IsExtendedKey, ExactlyTheListedKeys) {
  std::set<std::uint16_t> listed = {0x2C, 0x2D, 0x2E, 0x5B, 0x5C, 0x5D, 0x6F, 0x90, 0xA3, 0xA5};
  for (std::uint16_t k = 0x21; k <= 0x28; ++k) listed.insert(k);
  for (std::uint32_t k = 0; k <= 0xFFFF; ++k) {
    EXPECT_EQ(is_extended_key(static_cast<std::uint16_t>(k)), listed.contains(static_cast<std::uint16_t>(k)))
        << "key " << k;
  }
}

TEST(ModifierVks, BitsInTableOrder) {
  EXPECT_THAT(modifier_vks(0), ::testing::IsEmpty());
  EXPECT_THAT(modifier_vks(0x09), ::testing::ElementsAre(0xA2, 0x5B));
  EXPECT_THAT(modifier_vks(0xFF), ::testing::ElementsAre(0xA2, 0xA0, 0xA4, 0x5B, 0xA3, 0xA1, 0xA5, 0x5C));
}

struct PressKeyCase {
  const char* name;
  std::uint16_t usage;
  std::uint8_t modifiers;
  KeyAction action;
  InputRecords records;
};

TEST(PressKeyRecords, ChordsInOrder) {
  const std::vector<PressKeyCase> cases = {
      {"shift a", 4, 0x02, KeyAction::Press, {key(0xA0), key(0x41), key(0x41, up), key(0xA0, up)}},
      {"right arrow extended", 79, 0, KeyAction::Press, {key(0x27, ext), key(0x27, ext | up)}},
      {"keypad enter not extended", 88, 0, KeyAction::Press, {key(0x0D), key(0x0D, up)}},
      {"ctrl win a down", 4, 0x09, KeyAction::Down, {key(0xA2), key(0x5B, ext), key(0x41)}},
      {"ctrl win a up", 4, 0x09, KeyAction::Up, {key(0x41, up), key(0x5B, ext | up), key(0xA2, up)}},
      {"usage 224 alone", 224, 0, KeyAction::Press, {}},
      {"lone windows key", 0, 0x08, KeyAction::Press, {key(0x5B, ext), key(0x5B, ext | up)}},
      {"right ctrl and alt extended", 40, 0x50, KeyAction::Press,
       {key(0xA3, ext), key(0xA5, ext), key(0x0D), key(0x0D, up), key(0xA5, ext | up), key(0xA3, ext | up)}},
      {"all modifiers",
       0xFFFF,
       0xFF,
       KeyAction::Press,
       {key(0xA2), key(0xA0), key(0xA4), key(0x5B, ext), key(0xA3, ext), key(0xA1), key(0xA5, ext),
        key(0x5C, ext), key(0x5C, ext | up), key(0xA5, ext | up), key(0xA1, up), key(0xA3, ext | up),
        key(0x5B, ext | up), key(0xA4, up), key(0xA0, up), key(0xA2, up)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(press_key_records(c.usage, c.modifiers, c.action), c.records) << c.name;
  }
  // The longest list a key press can make: eight modifiers around one key.
  EXPECT_EQ(press_key_records(4, 0xFF, KeyAction::Press).size(), 18u);
}

TEST(MediaKeyRecords, KnownKeysOnlyWithoutModifiers) {
  EXPECT_EQ(media_key_records(0xCD, KeyAction::Press), (InputRecords{key(0xB3), key(0xB3, up)}));
  EXPECT_EQ(media_key_records(0xE9, KeyAction::Down), (InputRecords{key(0xAF)}));
  EXPECT_EQ(media_key_records(0x224, KeyAction::Up), (InputRecords{key(0xA6, up)}));
  EXPECT_TRUE(media_key_records(0xB0, KeyAction::Press).empty());
}

TEST(MouseRecords, MovesButtonsAndWheel) {
  EXPECT_EQ(mouse_move_records(-7, 300), (InputRecords{MouseRecord{-7, 300, 0, mouse_flag::move}}));
  EXPECT_EQ(mouse_button_records(PointerButton::Left, KeyAction::Press),
            (InputRecords{mouse(mouse_flag::left_down), mouse(mouse_flag::left_up)}));
  EXPECT_EQ(mouse_button_records(PointerButton::Right, KeyAction::Down), (InputRecords{mouse(mouse_flag::right_down)}));
  EXPECT_EQ(mouse_button_records(PointerButton::Middle, KeyAction::Up), (InputRecords{mouse(mouse_flag::middle_up)}));
  EXPECT_EQ(scroll_records(-3), (InputRecords{mouse(mouse_flag::wheel, -360)}));
}

TEST(WheelAmount, SaturatesAtTheSigned32BitRange) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
      {0, 0},
      {1, 120},
      {-3, -360},
      {17'895'697, 2'147'483'640},
      {17'895'698, 2'147'483'647},
      {20'000'000, 2'147'483'647},
      {-17'895'697, -2'147'483'640},
      {-17'895'698, -2'147'483'648},
      {std::numeric_limits<std::int32_t>::max(), 2'147'483'647},
      {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& [steps, amount] : cases) EXPECT_EQ(wheel_amount(steps), amount) << steps;
}

TEST(TextToKeyUnits, LineBreaksTabsAndSurrogates) {
  using K = KeyUnit::Kind;
  const auto cu = [](std::uint16_t v) { return KeyUnit{K::CodeUnit, v}; };
  const KeyUnit enter{K::VirtualKey, 0x0D};
  const KeyUnit tab{K::VirtualKey, 0x09};
  EXPECT_EQ(text_to_key_units("a\r\nb\rc\td"),
            (std::vector<KeyUnit>{cu('a'), enter, cu('b'), enter, cu('c'), tab, cu('d')}));
  EXPECT_EQ(text_to_key_units("\r\r\n\n"), (std::vector<KeyUnit>{enter, enter, enter}));
  EXPECT_EQ(text_to_key_units("\xF0\x9F\x98\x80"), (std::vector<KeyUnit>{cu(0xD83D), cu(0xDE00)}));
  EXPECT_EQ(text_to_key_units("한\xC3\xA9"), (std::vector<KeyUnit>{cu(0xD55C), cu(0xE9)}));
  // A stray byte types the replacement character and the rest still arrives.
  EXPECT_EQ(text_to_key_units("x\xFFy"), (std::vector<KeyUnit>{cu('x'), cu(0xFFFD), cu('y')}));
  EXPECT_EQ(text_to_key_units(std::string("a\0b", 3)), (std::vector<KeyUnit>{cu('a'), cu(0), cu('b')}));
  EXPECT_TRUE(text_to_key_units("").empty());
}

TEST(TextBatches, TwoRecordsPerUnit) {
  EXPECT_EQ(text_batches("a\r\nb\rc\td"),
            (std::vector<InputRecords>{{unit('a', uni), unit('a', uni | up), key(0x0D), key(0x0D, up), unit('b', uni),
                                        unit('b', uni | up), key(0x0D), key(0x0D, up), unit('c', uni),
                                        unit('c', uni | up), key(0x09), key(0x09, up), unit('d', uni),
                                        unit('d', uni | up)}}));
  EXPECT_EQ(text_batches("\xF0\x9F\x98\x80"),
            (std::vector<InputRecords>{
                {unit(0xD83D, uni), unit(0xD83D, uni | up), unit(0xDE00, uni), unit(0xDE00, uni | up)}}));
  EXPECT_TRUE(text_batches("").empty());
}

TEST(TextBatches, AtMost200RecordsAndNoKeyParted) {
  const std::vector<std::pair<std::string, std::vector<std::size_t>>> cases = {
      {std::string(100, 'x'), {200}},
      {std::string(101, 'x'), {200, 2}},
      {std::string(250, 'x'), {200, 200, 100}},
      // 99 letters, then an emoji: its high surrogate ends the first list, its low one starts the
      // next (each unit with its own down and up).
      {std::string(99, 'x') + "\xF0\x9F\x98\x80", {200, 2}},
  };
  for (const auto& [text, sizes] : cases) {
    const auto batches = text_batches(text);
    std::vector<std::size_t> got;
    for (const auto& b : batches) {
      got.push_back(b.size());
      for (std::size_t i = 0; i < b.size(); i += 2) {
        const auto& down = std::get<KeyRecord>(b[i]);
        const auto& upr = std::get<KeyRecord>(b[i + 1]);
        EXPECT_EQ(down.flags & up, 0u);
        EXPECT_EQ(upr.flags, down.flags | up);
        EXPECT_EQ(upr.scan, down.scan);
      }
    }
    EXPECT_EQ(got, sizes) << text.size();
  }
}

}  // namespace
