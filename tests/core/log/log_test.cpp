#include "core/log/log.hpp"

#include <gtest/gtest.h>

namespace orvane::core::log {
namespace {

TEST(Log, CaptureRecordsEveryLevelWhileItLives) {
  std::vector<Event> seen;
  {
    Capture capture;
    debug("orvane_core::test", "디버그");
    warn("orvane_core::test", "경고: 이유");
    EXPECT_TRUE(capture.contains(Level::warn, "orvane_core::test", "경고: 이유"));
    EXPECT_FALSE(capture.contains(Level::error, "orvane_core::test", "경고: 이유"));
    seen = capture.events();
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Event{Level::debug, "orvane_core::test", "디버그"}));
  info("orvane_core::test", "after the capture ended");  // must not touch the destroyed capture
}

}  // namespace
}  // namespace orvane::core::log
