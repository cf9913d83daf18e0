#pragma once
// Pairing windows without a window: their posts are recorded, their clock is the test's, and
// decisions are awaited on a runtime thread of the test.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "app/pair_window.hpp"
#include "app/pair_window_slot.hpp"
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

// Opens windows that are at once "created" (they have a handle), as after WM_NCCREATE, and keeps
// what each QR window was opened with.
class FakePairWindows : public app::PairWindowFactory {
 public:
  struct QrOpened {
    int width = 0;
    std::chrono::milliseconds validity{};
    std::string pc_name;
    std::vector<core::Ipv4Address> addresses;
  };

  std::shared_ptr<app::PairWindow> open_code_window(std::string phone_name, std::string_view code) override {
    auto w = app::PairWindow::code_window(std::move(phone_name), code, posts.poster(), clock.now_fn());
    return keep(w);
  }
  std::shared_ptr<app::PairWindow> open_qr_window(std::vector<std::uint8_t> modules, int width,
                                                  std::chrono::milliseconds validity, std::string pc_name,
                                                  const std::vector<core::Ipv4Address>& addresses,
                                                  app::PairWindow::CancelHook cancel_hook) override {
    {
      std::lock_guard lock(mutex);
      qr_opened.push_back({width, validity, pc_name, addresses});
    }
    auto w = app::PairWindow::qr_window(std::move(modules), width, validity, std::move(pc_name), addresses,
                                        std::move(cancel_hook), posts.poster(), clock.now_fn());
    return keep(w);
  }
  std::shared_ptr<app::PairWindow> last() {
    std::lock_guard lock(mutex);
    return opened.back();
  }
  std::vector<QrOpened> qr_windows() {
    std::lock_guard lock(mutex);
    return qr_opened;
  }
  // The window's procedure at WM_DESTROY, after the post that a dismissal sent.
  static void destroy(app::PairWindow& w) {
    w.destroyed();
    w.window_gone();
  }

  PostLog posts;
  TestClock clock;
  std::mutex mutex;
  std::vector<std::shared_ptr<app::PairWindow>> opened;
  std::vector<QrOpened> qr_opened;

 private:
  std::shared_ptr<app::PairWindow> keep(std::shared_ptr<app::PairWindow> w) {
    EXPECT_TRUE(w->thread_may_create());
    w->attach(reinterpret_cast<void*>(0x1234));
    std::lock_guard lock(mutex);
    opened.push_back(w);
    return w;
  }
};

inline bool ready(std::future<bool>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
inline bool settles(std::future<bool>& f) { return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }

}  // namespace orvane::test
