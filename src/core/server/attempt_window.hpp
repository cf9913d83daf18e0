#pragma once
// A sliding 60-second window that accepts at most a given number of attempts: wake requests per
// phone, Remote Desktop opens for the whole service. The caller guards it with its own lock.

#include <chrono>
#include <cstdint>
#include <deque>

namespace orvane::core {

struct AttemptWindow {
  // Monotonic times of the accepted attempts, oldest first.
  std::deque<std::chrono::steady_clock::time_point> accepted;
};

// Forgets attempts whose age, in whole seconds, is above 59; refuses (recording nothing) when
// `limit` or more remain; otherwise records `now` and accepts.
bool allow_attempt(AttemptWindow& window, std::chrono::steady_clock::time_point now, std::uint32_t limit);

}  // namespace orvane::core
