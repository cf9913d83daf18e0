#pragma once
// Waits for a condition that another thread makes true: polls it until it holds or the time-out
// passes. The time-out only bounds a failing test, so it is generous; a passing test waits only
// as long as the condition takes.

#include <chrono>
#include <thread>

namespace orvane::test {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace orvane::test
