#include "core/server/attempt_window.hpp"

#include <gtest/gtest.h>

namespace orvane::core {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

class AttemptWindowTest : public ::testing::Test {
 protected:
  Clock::time_point at(Clock::duration offset) const { return start_ + offset; }

  AttemptWindow window_;
  const Clock::time_point start_ = Clock::time_point{} + std::chrono::hours{1000};
};

TEST_F(AttemptWindowTest, AcceptsUpToTheLimitAndDoesNotRecordRefusals) {
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(allow_attempt(window_, at(seconds{i}), 10)) << i;
  for (int i = 10; i < 30; ++i) EXPECT_FALSE(allow_attempt(window_, at(seconds{i}), 10)) << i;
  EXPECT_EQ(window_.accepted.size(), 10u);

  // The first accepted attempt leaves the window at 60 s; exactly one new attempt fits then.
  EXPECT_TRUE(allow_attempt(window_, at(seconds{60}), 10));
  EXPECT_FALSE(allow_attempt(window_, at(seconds{60}), 10));
}

TEST_F(AttemptWindowTest, AnAttemptStaysForFiftyNineWholeSeconds) {
  ASSERT_TRUE(allow_attempt(window_, at(seconds{0}), 1));
  // Age 59.999 s floors to 59: still in the window.
  EXPECT_FALSE(allow_attempt(window_, at(seconds{60} - milliseconds{1}), 1));
  EXPECT_TRUE(allow_attempt(window_, at(seconds{60}), 1));
  EXPECT_EQ(window_.accepted.size(), 1u);
  EXPECT_EQ(window_.accepted.front(), at(seconds{60}));
}

TEST_F(AttemptWindowTest, AttemptsAfterNowAreKept) {
  // A recorded instant later than `now` has no age and is not forgotten.
  ASSERT_TRUE(allow_attempt(window_, at(seconds{100}), 2));
  EXPECT_TRUE(allow_attempt(window_, at(seconds{0}), 2));
  EXPECT_FALSE(allow_attempt(window_, at(seconds{1}), 2));
}

TEST_F(AttemptWindowTest, ZeroLimitRefusesEverything) {
  EXPECT_FALSE(allow_attempt(window_, at(seconds{0}), 0));
  EXPECT_TRUE(window_.accepted.empty());
}

TEST_F(AttemptWindowTest, NeverMoreThanTheLimitInAnySixtySecondSpan) {
  // One request every 7 s for 20 minutes against a limit of 6.
  std::vector<Clock::time_point> accepted;
  for (int t = 0; t < 1200; t += 7) {
    if (allow_attempt(window_, at(seconds{t}), 6)) accepted.push_back(at(seconds{t}));
  }
  for (std::size_t i = 6; i < accepted.size(); ++i) {
    EXPECT_GE(accepted[i] - accepted[i - 6], seconds{60}) << i;
  }
  EXPECT_GT(accepted.size(), 100u);
}

}  // namespace
}  // namespace orvane::core
