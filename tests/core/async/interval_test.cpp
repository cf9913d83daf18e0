#include "core/async/interval.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>
#include <optional>

#include "support/manual_clock.hpp"

namespace orvane::core::async {
namespace {

using namespace std::chrono_literals;

using orvane::test::ManualClock;
using orvane::test::ManualWaitTraits;

using TestInterval = BasicInterval<ManualClock, ManualWaitTraits>;

class IntervalTest : public ::testing::Test {
 protected:
  void SetUp() override { ManualClock::set(1000ms); }

  // Moves the clock to `at` and takes one tick; returns its scheduled instant in ms.
  std::int64_t tick_at(TestInterval& interval, ManualClock::duration at) {
    ManualClock::set(at);
    std::optional<std::int64_t> scheduled;
    interval.async_tick(asio::bind_executor(ioc, [&](boost::system::error_code ec, ManualClock::time_point t) {
      EXPECT_FALSE(ec);
      scheduled = t.time_since_epoch().count();
    }));
    ioc.restart();
    ioc.run();
    return scheduled.value_or(-1);
  }

  asio::io_context ioc;
};

TEST_F(IntervalTest, LateTicksDelayTheScheduleInsteadOfBunching) {
  struct Step {
    ManualClock::duration clock;  // when the tick is taken
    std::int64_t scheduled;       // the instant it was due
    std::int64_t next;            // when the following one is due
  };
  const Step steps[] = {
      {1000ms, 1000, 1020},  // first tick at once
      {1020ms, 1020, 1040},  // on time
      {1043ms, 1040, 1060},  // 3 ms late: within tolerance, no drift
      {1100ms, 1060, 1120},  // 40 ms late: next one full period after it, the two missed ones dropped
      {1120ms, 1120, 1140},
      {1500ms, 1140, 1520},  // long busy stretch: still one tick, then a period of rest
  };
  TestInterval interval(ioc.get_executor(), 20ms, ManualClock::now());
  for (const auto& s : steps) {
    EXPECT_EQ(tick_at(interval, s.clock), s.scheduled) << s.clock.count();
    EXPECT_EQ(interval.next_tick().time_since_epoch().count(), s.next) << s.clock.count();
  }
}

TEST_F(IntervalTest, FirstTickOnePeriodAheadByDefault) {
  TestInterval interval(ioc.get_executor(), 25000ms);
  EXPECT_EQ(interval.next_tick().time_since_epoch().count(), 26000);
  // The tick waits until the clock gets there.
  EXPECT_EQ(tick_at(interval, 26000ms), 26000);
}

TEST_F(IntervalTest, CancelledTickKeepsTheSchedule) {
  TestInterval interval(ioc.get_executor(), 20ms);
  asio::cancellation_signal cancel;
  boost::system::error_code got;
  interval.async_tick(asio::bind_cancellation_slot(
      cancel.slot(), asio::bind_executor(ioc, [&](boost::system::error_code ec, ManualClock::time_point) { got = ec; })));
  ioc.poll();
  cancel.emit(asio::cancellation_type::terminal);
  ioc.run();
  EXPECT_EQ(got, asio::error::operation_aborted);
  EXPECT_EQ(interval.next_tick().time_since_epoch().count(), 1020);
  EXPECT_EQ(tick_at(interval, 1020ms), 1020);
}

TEST(Interval, SteadyClockTicksKeepAtLeastAPeriodApart) {
  asio::io_context ioc;
  Interval interval(ioc.get_executor(), 2ms, std::chrono::steady_clock::now());
  std::vector<std::chrono::steady_clock::time_point> ticks;
  std::function<void()> next = [&] {
    interval.async_tick(asio::bind_executor(ioc, [&](boost::system::error_code ec, std::chrono::steady_clock::time_point t) {
      ASSERT_FALSE(ec);
      ticks.push_back(t);
      if (ticks.size() < 5) next();
    }));
  };
  next();
  ioc.run();
  ASSERT_EQ(ticks.size(), 5u);
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 2ms);
}

}  // namespace
}  // namespace orvane::core::async
