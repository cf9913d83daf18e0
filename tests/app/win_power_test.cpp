// The power requests' rules over a recording countdown and recording system actions.

#include "app/win_power.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/log.hpp"
#include "support/eventually.hpp"

namespace orvane::app {
namespace {

using core::PowerAction;
using core::log::Level;

// Countdowns that the test ends, and system actions that only count.
struct Recorder {
  struct Countdown {
    CountdownRequest request;
    std::function<void(bool)> on_done;
    int cancels = 0;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<Countdown>> countdowns;
  std::vector<PowerAction> spawned;
  std::vector<std::string> failures;
  int locks = 0;
  int suspends = 0;
  bool hold_suspend = false;
  bool spawn_fails = false;

  PowerActions actions() {
    PowerActions a;
    a.start_countdown = [this](CountdownRequest request, std::function<void(bool)> on_done) {
      auto c = std::make_shared<Countdown>(Countdown{std::move(request), std::move(on_done)});
      std::lock_guard lock(mutex);
      countdowns.push_back(c);
      // Weak: the countdown holds on_done, which holds the power state that holds this callable.
      return PowerActions::Cancel([this, weak = std::weak_ptr<Countdown>(c)] {
        std::lock_guard lock(mutex);
        if (auto c = weak.lock()) ++c->cancels;
      });
    };
    a.lock_workstation = [this] {
      std::lock_guard lock(mutex);
      ++locks;
    };
    a.suspend_system = [this] {
      std::unique_lock lock(mutex);
      ++suspends;
      changed.notify_all();
      changed.wait(lock, [this] { return !hold_suspend; });
    };
    a.spawn_shutdown_exe = [this](PowerAction action) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      spawned.push_back(action);
      if (spawn_fails) return std::unexpected(std::string("지정된 파일을 찾을 수 없습니다. (os error 2)"));
      return {};
    };
    a.show_failure = [this](std::string text) {
      std::lock_guard lock(mutex);
      failures.push_back(std::move(text));
    };
    return a;
  }
  std::size_t countdown_count() {
    std::lock_guard lock(mutex);
    return countdowns.size();
  }
  std::shared_ptr<Countdown> countdown(std::size_t i) {
    std::lock_guard lock(mutex);
    return countdowns.at(i);
  }
  int cancels(std::size_t i) {
    std::lock_guard lock(mutex);
    return countdowns.at(i)->cancels;
  }
  std::vector<PowerAction> spawned_actions() {
    std::lock_guard lock(mutex);
    return spawned;
  }
  void release_suspend() {
    std::lock_guard lock(mutex);
    hold_suspend = false;
    changed.notify_all();
  }
};

class WinPowerTest : public ::testing::Test {
 protected:
  ~WinPowerTest() override {
    // A suspend still held would keep the process-wide flag set for the next test.
    recorder.release_suspend();
    EXPECT_TRUE(test::eventually([] { return !sleep_in_progress().load(); }));
  }

  Recorder recorder;
  WinPower power{recorder.actions()};
};

TEST_F(WinPowerTest, CountdownsByEvent) {
  enum class Ev { restart, shutdown, finish_last, cancel_last, sleep, lock };
  struct Case {
    const char* name;
    std::vector<Ev> events;
    std::size_t countdowns;
    std::vector<PowerAction> spawned;
  };
  const Case cases[] = {
      {"a countdown that runs out starts shutdown.exe", {Ev::restart, Ev::finish_last}, 1, {PowerAction::Restart}},
      {"shut-down", {Ev::shutdown, Ev::finish_last}, 1, {PowerAction::Shutdown}},
      {"a second request while one is pending is dropped",
       {Ev::restart, Ev::shutdown, Ev::restart, Ev::finish_last},
       1,
       {PowerAction::Restart}},
      {"cancelled: nothing starts; a new request shows a new countdown",
       {Ev::restart, Ev::cancel_last, Ev::restart, Ev::finish_last},
       2,
       {PowerAction::Restart}},
      {"sleep cancels the countdown", {Ev::shutdown, Ev::sleep, Ev::finish_last}, 1, {}},
      {"lock leaves it running", {Ev::shutdown, Ev::lock, Ev::finish_last}, 1, {PowerAction::Shutdown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    WinPower p(r.actions());
    for (Ev e : c.events) {
      switch (e) {
        case Ev::restart: p.handle_power_request(PowerAction::Restart, "거실 폰"); break;
        case Ev::shutdown: p.handle_power_request(PowerAction::Shutdown, "거실 폰"); break;
        case Ev::sleep: p.handle_power_request(PowerAction::Sleep, ""); break;
        case Ev::lock: p.handle_power_request(PowerAction::Lock, ""); break;
        case Ev::finish_last: r.countdown(r.countdown_count() - 1)->on_done(true); break;
        case Ev::cancel_last: r.countdown(r.countdown_count() - 1)->on_done(false); break;
      }
    }
    EXPECT_EQ(r.countdown_count(), c.countdowns);
    EXPECT_EQ(r.spawned_actions(), c.spawned);
    // The workers use the recorder: they are done before it goes.
    EXPECT_TRUE(test::eventually([] { return !sleep_in_progress().load(); }));
    const auto locks = std::count(c.events.begin(), c.events.end(), Ev::lock);
    EXPECT_TRUE(test::eventually([&] {
      std::lock_guard lock(r.mutex);
      return r.locks == locks;
    }));
  }
}

TEST_F(WinPowerTest, TheCountdownShowsThePhoneAndTheAction) {
  power.handle_power_request(PowerAction::Shutdown, "거실 폰");
  auto c = recorder.countdown(0);
  EXPECT_EQ(c->request.phone_name, "거실 폰");
  EXPECT_EQ(c->request.action, PowerAction::Shutdown);
  EXPECT_EQ(c->request.remaining, 10u);
  EXPECT_EQ(recorder.cancels(0), 0);  // kept, not called
}

TEST_F(WinPowerTest, SleepClosesThePendingWindowAndItsLateCompletionStartsNothing) {
  power.handle_power_request(PowerAction::Restart, "");
  power.handle_power_request(PowerAction::Sleep, "");
  EXPECT_EQ(recorder.cancels(0), 1);
  // The window closed by the cancel reports; had it raced to zero, its id no longer matches.
  recorder.countdown(0)->on_done(true);
  EXPECT_TRUE(recorder.spawned_actions().empty());
  power.handle_power_request(PowerAction::Restart, "");
  EXPECT_EQ(recorder.countdown_count(), 2u);
}

TEST_F(WinPowerTest, ACountdownThatEndsBeforeItsCancelIsStoredIsClosedAtOnce) {
  Recorder r;
  auto actions = r.actions();
  auto start = actions.start_countdown;
  // The window runs out on its own thread before start_countdown has even returned.
  actions.start_countdown = [start](CountdownRequest request, std::function<void(bool)> on_done) {
    auto cancel = start(std::move(request), on_done);
    on_done(false);
    return cancel;
  };
  WinPower p(std::move(actions));
  p.handle_power_request(PowerAction::Restart, "");
  EXPECT_EQ(r.cancels(0), 1);
  p.handle_power_request(PowerAction::Restart, "");
  EXPECT_EQ(r.countdown_count(), 2u);  // nothing was left pending
}

TEST_F(WinPowerTest, OneSuspendAtATime) {
  recorder.hold_suspend = true;
  power.handle_power_request(PowerAction::Sleep, "");
  {
    std::unique_lock lock(recorder.mutex);
    ASSERT_TRUE(recorder.changed.wait_for(lock, std::chrono::seconds(30), [&] { return recorder.suspends == 1; }));
  }
  power.handle_power_request(PowerAction::Sleep, "");
  recorder.release_suspend();
  ASSERT_TRUE(test::eventually([] { return !sleep_in_progress().load(); }));
  power.handle_power_request(PowerAction::Sleep, "");
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(recorder.mutex);
    return recorder.suspends == 2;
  }));
}

TEST_F(WinPowerTest, LockRunsOnAWorker) {
  power.handle_power_request(PowerAction::Lock, "");
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard lock(recorder.mutex);
    return recorder.locks == 1;
  }));
  EXPECT_EQ(recorder.countdown_count(), 0u);
}

TEST_F(WinPowerTest, LogLinesAndTheFailureBox) {
  core::log::Capture capture;
  recorder.spawn_fails = true;
  power.handle_power_request(PowerAction::Restart, "거실 폰");
  recorder.countdown(0)->on_done(true);
  EXPECT_TRUE(capture.contains(Level::info, "orvane_pc::power_win", "전원 요청: restart (거실 폰)"));
  EXPECT_TRUE(capture.contains(Level::info, "orvane_pc::power_win", "전원 실행: restart"));
  EXPECT_TRUE(capture.contains(Level::warn, "orvane_pc::power_win",
                               "PC를 다시 시작하거나 끄지 못했습니다: 지정된 파일을 찾을 수 없습니다. (os error 2)"));
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.failures, std::vector<std::string>{"폰이 요청한 다시 시작 또는 종료를 실행하지 못했습니다.\n\n"
                                                        "지정된 파일을 찾을 수 없습니다. (os error 2)"});
}

}  // namespace
}  // namespace orvane::app
