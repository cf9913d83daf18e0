#pragma once
// A clock that only the test moves, for code that takes its clock as a template parameter (the
// toolkit's BasicInterval, the view task). Timers on it re-check the time every millisecond, so a
// wait completes shortly after the test has moved the clock past its deadline.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvane::test {

struct ManualClock {
  using rep = std::int64_t;
  using period = std::milli;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<ManualClock>;
  static constexpr bool is_steady = true;

  static time_point now() { return time_point(duration(millis.load())); }
  static void set(duration d) { millis = d.count(); }
  static inline std::atomic<rep> millis{0};
};

struct ManualWaitTraits {
  static std::chrono::milliseconds to_wait_duration(const ManualClock::duration&) { return std::chrono::milliseconds(1); }
  static std::chrono::milliseconds to_wait_duration(const ManualClock::time_point&) {
    return std::chrono::milliseconds(1);
  }
};

}  // namespace orvane::test
