#include "app/notices.hpp"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AllowNotice, DropsTheSameTextWithinAMinute) {
  NoticeThrottle throttle;
  const Clock::time_point t0 = Clock::time_point{} + 1000s;
  EXPECT_TRUE(allow_notice(throttle, "a", t0));
  EXPECT_FALSE(allow_notice(throttle, "a", t0 + 59s));
  EXPECT_FALSE(allow_notice(throttle, "a", t0 + 59999ms));
  // A refused repeat does not move the window.
  EXPECT_TRUE(allow_notice(throttle, "a", t0 + 60s));
  EXPECT_FALSE(allow_notice(throttle, "a", t0 + 61s));
}

TEST(AllowNotice, ADifferentTextPassesAndBecomesTheRememberedOne) {
  NoticeThrottle throttle;
  const Clock::time_point t0 = Clock::time_point{} + 1000s;
  EXPECT_TRUE(allow_notice(throttle, "a", t0));
  EXPECT_TRUE(allow_notice(throttle, "b", t0 + 1s));
  EXPECT_TRUE(allow_notice(throttle, "a", t0 + 2s));
  EXPECT_FALSE(allow_notice(throttle, "a", t0 + 3s));
  // Byte for byte: a longer text with the same start is another text.
  EXPECT_TRUE(allow_notice(throttle, "a ", t0 + 4s));
  EXPECT_TRUE(allow_notice(throttle, "", t0 + 5s));
  EXPECT_FALSE(allow_notice(throttle, "", t0 + 6s));
}

TEST(AllowPeriodicNotice, AtMostOneInTenMinutes) {
  PeriodicThrottle throttle;
  const Clock::time_point t0 = Clock::time_point{} + 5s;
  EXPECT_TRUE(allow_periodic_notice(throttle, t0));
  EXPECT_FALSE(allow_periodic_notice(throttle, t0));
  EXPECT_FALSE(allow_periodic_notice(throttle, t0 + 599s));
  EXPECT_TRUE(allow_periodic_notice(throttle, t0 + 600s));
  EXPECT_FALSE(allow_periodic_notice(throttle, t0 + 1199s));
  EXPECT_TRUE(allow_periodic_notice(throttle, t0 + 1200s));
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ToUtf16Truncated, CutsAtWholeCharactersBelowTheCapacity) {
  const struct {
    std::string text;
    std::size_t capacity;
    std::size_t units;
  } cases[] = {
      {repeat("가", 300), balloon_text_capacity, 255},
      {repeat("x", 70), balloon_title_capacity, 63},
      {repeat("x", 63), balloon_title_capacity, 63},
      {repeat("x", 10), balloon_title_capacity, 10},
      // A character outside the BMP at the cut is left out whole.
      {repeat("x", 62) + "😀", balloon_title_capacity, 62},
      {repeat("x", 61) + "😀", balloon_title_capacity, 63},
      // The first character that does not fit ends the text, even if a later one would fit.
      {repeat("x", 62) + "😀x", balloon_title_capacity, 62},
      {"abc", 1, 0},
      {"abc", 0, 0},
  };
  for (const auto& c : cases) {
    const std::u16string out = to_utf16_truncated(c.text, c.capacity);
    EXPECT_EQ(out.size(), c.units) << c.text.size() << " bytes, capacity " << c.capacity;
    if (!out.empty()) {
      EXPECT_FALSE(out.back() >= 0xD800 && out.back() <= 0xDBFF);
    }
  }
}

TEST(ToUtf16, ConvertsSurrogatePairsAndReplacesMalformedBytes) {
  EXPECT_EQ(to_utf16("a가😀"), (std::u16string{u'a', u'\uAC00', 0xD83D, 0xDE00}));
  EXPECT_EQ(to_utf16("a\xFF" "b\xE0\x80"), (std::u16string{u'a', u'\uFFFD', u'b', u'\uFFFD', u'\uFFFD'}));
  EXPECT_EQ(to_utf16(""), u"");
}

}  // namespace
}  // namespace orvane::app
