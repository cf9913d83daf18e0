#pragma once
// A single-use count-down latch for tests, on a mutex and a condition variable.
//
// Not std::latch: the Windows build's standard library waits on atomics without a futex, and
// there a count_down racing a wait can be lost and the wait never ends.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace orvane::test {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down() {
    std::lock_guard lock(mutex_);
    if (count_ > 0 && --count_ == 0) reached_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    reached_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::ptrdiff_t count_;
};

}  // namespace orvane::test
