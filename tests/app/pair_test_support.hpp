#pragma once
// Pairing windows without a window: their posts are recorded, their clock is the test's, and
// decisions are awaited on a runtime thread of the test.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/pair_window.hpp"
#include "core/pairing/pairing_flow.hpp"
#include "support/io_run.hpp"

namespace orvane::test {

struct PostLog {
  std::mutex mutex;
  std::vector<app::PairWindowPost> posts;

  app::PairWindow::PostFn poster() {
    return [this](app::PairWindow::Handle, app::PairWindowPost p) {
      std::lock_guard lock(mutex);
      posts.push_back(p);
    };
  }
  std::vector<app::PairWindowPost> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(posts, {});
  }
};

struct TestClock {
  std::atomic<std::int64_t> ms{3'600'000};
  app::PairWindow::NowFn now_fn() {
    return [this] { return app::PairWindow::Instant(std::chrono::milliseconds(ms.load())); };
  }
  void advance(std::chrono::milliseconds d) { ms += d.count(); }
};

// Asks a window for a decision; the future gives the answer.
inline std::future<bool> ask(RunningIo& io, app::PairWindow& window) {
  auto [sender, answer] = core::make_approval_channel(io.executor());
  window.request_decision(std::move(sender));
  return boost::asio::co_spawn(io.executor(), answer.wait(), boost::asio::use_future);
}

inline bool ready(std::future<bool>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
inline bool settles(std::future<bool>& f) { return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }

}  // namespace orvane::test
