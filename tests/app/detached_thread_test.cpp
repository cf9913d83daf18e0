// Workers started one after another all run, however many came before.

#include "app/detached_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvane::app {
namespace {

TEST(DetachedThread, EveryOneOfAThousandInARowRuns) {
  // A detached std::thread under mingw lost one of these after a few dozen to a few hundred.
  struct Count {
    std::mutex mutex;
    std::condition_variable changed;
    int ran = 0;
  };
  auto count = std::make_shared<Count>();  // shared: the last thread may still be unlocking it
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(start_detached_thread([count] {
      std::lock_guard lock(count->mutex);
      ++count->ran;
      count->changed.notify_all();
    }));
    std::unique_lock lock(count->mutex);
    ASSERT_TRUE(count->changed.wait_for(lock, std::chrono::seconds(30), [&] { return count->ran == i + 1; }))
        << "thread " << i;
  }
}

}  // namespace
}  // namespace orvane::app
