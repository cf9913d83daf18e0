#include "core/server/attempt_window.hpp"

namespace orvane::core {

bool allow_attempt(AttemptWindow& window, std::chrono::steady_clock::time_point now, std::uint32_t limit) {
  // An instant after `now` (age below zero) counts as age 0 and stays.
  while (!window.accepted.empty() && now > window.accepted.front() &&
         std::chrono::floor<std::chrono::seconds>(now - window.accepted.front()) > std::chrono::seconds{59}) {
    window.accepted.pop_front();
  }
  if (window.accepted.size() >= limit) return false;
  window.accepted.push_back(now);
  return true;
}

}  // namespace orvane::core
