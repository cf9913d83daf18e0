#include "core/async/task.hpp"

#include "core/async/queue.hpp"
#include "core/async/watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include "support/io_run.hpp"
#include "support/latch.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvane::core::async {
namespace {

using namespace std::chrono_literals;

using test::run_threads;

// Runs `body` as a coroutine on a strand of `ioc` until the context runs out of work. A strand,
// as every task has one: a timed join waits through select, whose parallel group must not see
// its operations complete on another thread while it is still starting them.
template <class F>
void run_coroutine(asio::io_context& ioc, F body, int threads = 1) {
  asio::co_spawn(asio::make_strand(ioc), std::move(body), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  run_threads(ioc, threads);
}

asio::awaitable<int> answer() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return 42;
}

asio::awaitable<void> throws() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("broken");
}

// Waits until the queue ends; never ends by itself while a sender lives.
asio::awaitable<int> wait_on(QueueReceiver<int> rx) {
  int n = 0;
  while (co_await rx.receive()) ++n;
  co_return n;
}

TEST(Task, JoinReportsHowTheTaskEnded) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<int>(1);
  auto value = spawn(ioc.get_executor(), answer());
  auto failing = spawn(ioc.get_executor(), throws());
  auto stuck = spawn(ioc.get_executor(), wait_on(rx));
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await value.join(), 42);
    EXPECT_EQ(co_await failing.join(), std::unexpected(TaskError::failed));
    EXPECT_FALSE(stuck.finished());
    stuck.abort();
    EXPECT_EQ(co_await stuck.join(), std::unexpected(TaskError::aborted));
    EXPECT_TRUE(stuck.finished());
    // Aborting an ended task changes nothing, and joining again gives the same result.
    value.abort();
    EXPECT_EQ(co_await value.join(), 42);
    EXPECT_EQ(co_await stuck.join(), std::unexpected(TaskError::aborted));
  });
  EXPECT_TRUE(tx.try_send(1).has_value()) << "the aborted receive did not consume or close anything";
}

TEST(Task, ALambdasCapturesLiveAsLongAsItsCoroutine) {
  asio::io_context ioc;
  TaskSet set;
  auto make = [](std::string text) {
    return [text]() -> asio::awaitable<std::string> {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      co_return text;  // read after the lambda object that spawn was given is gone
    };
  };
  auto alone = spawn(ioc.get_executor(), make("alone"));
  auto member = set.spawn(ioc.get_executor(), make("member"));
  ASSERT_TRUE(member.has_value());
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await alone.join(), "alone");
    EXPECT_EQ(co_await member->join(), "member");
  });
}

TEST(Task, AbortBeforeTheTaskRanStillStopsIt) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<int>(1);
  auto task = spawn(ioc.get_executor(), wait_on(rx));
  task.abort();  // before the context ran anything
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await task.join(), std::unexpected(TaskError::aborted));
  });
}

TEST(Task, EveryJoinerIsWokenAndJoinForTellsWhetherItEnded) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<int>(1);
  std::optional<QueueSender<int>> sender(std::move(tx));
  auto task = spawn(ioc.get_executor(), wait_on(rx));
  std::atomic<int> joined{0};
  for (int i = 0; i < 3; ++i)
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          if ((co_await task.join()).value_or(-1) == 2) ++joined;
        },
        asio::detached);
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    EXPECT_FALSE(co_await task.join_for(0ms)) << "still waiting on its queue";
    EXPECT_FALSE(task.finished());
    EXPECT_TRUE(sender->try_send(1).has_value());
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    EXPECT_TRUE(sender->try_send(2).has_value());
    sender.reset();
    EXPECT_TRUE(co_await task.join_for(1h));
  });
  EXPECT_EQ(joined, 3);
}

TEST(Task, AbortsFromOtherThreadsRacingTheEndAreSafe) {
  constexpr int tasks = 300;
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { ioc.run(); });

  auto [tx, rx] = make_queue<int>(unbounded);
  std::vector<Task<int>> spawned;
  for (int i = 0; i < tasks; ++i) {
    // Half end by themselves soon, half wait until aborted.
    spawned.push_back(i % 2 ? spawn(ioc.get_executor(), answer()) : spawn(ioc.get_executor(), wait_on(rx)));
  }
  std::thread aborter([&] {
    for (auto& t : spawned) t.abort();
  });
  aborter.join();

  std::atomic<int> aborted{0};
  std::atomic<int> answered{0};
  std::atomic<bool> all_joined{false};
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        for (auto& t : spawned) {
          auto r = co_await t.join();
          if (r == 42) ++answered;
          else if (r == std::unexpected(TaskError::aborted)) ++aborted;
        }
        all_joined = true;
      },
      asio::detached);
  work.reset();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(all_joined);
  EXPECT_EQ(aborted + answered, tasks);
  EXPECT_GE(aborted.load(), tasks / 2) << "every waiting task was aborted";
}

TEST(Task, AHandleOutlivingItsContextSeesTheTaskAborted) {
  auto [tx, rx] = make_queue<int>(1);
  std::optional<Task<int>> task;
  {
    asio::io_context ioc;
    task = spawn(ioc.get_executor(), wait_on(rx));
    ioc.poll();
    EXPECT_FALSE(task->finished());
  }
  EXPECT_TRUE(task->finished());
  task->abort();  // nothing left to stop
  asio::io_context later;
  run_coroutine(later, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await task->join(), std::unexpected(TaskError::aborted));
  });
}

// Timed joins are parked when their context is destroyed, on tasks of that context and of one that
// stays: every joining coroutine goes with its context, and the tasks that end afterwards (when the
// other context goes) reach nothing of it.
TEST(Task, TimedJoinsInFlightEndWithTheirContext) {
  auto alive = std::make_shared<int>(0);
  auto [tx, rx] = make_queue<int>(1);
  {
    asio::io_context other;
    auto elsewhere = spawn(other.get_executor(), wait_on(rx));
    TaskSet elsewhere_set;
    elsewhere_set.spawn(other.get_executor(), wait_on(rx));
    {
      asio::io_context ioc;
      auto here = spawn(ioc.get_executor(), wait_on(rx));
      TaskSet here_set;
      here_set.spawn(ioc.get_executor(), wait_on(rx));
      auto strand = asio::make_strand(ioc);
      auto park = [&](auto body) { asio::co_spawn(strand, std::move(body), asio::detached); };
      park([alive, elsewhere]() -> asio::awaitable<void> { co_await elsewhere.join_for(1h); });
      park([alive, elsewhere_set]() mutable -> asio::awaitable<void> { co_await elsewhere_set.join_all_for(1h); });
      park([alive, here]() -> asio::awaitable<void> { co_await here.join_for(1h); });
      park([alive, here_set]() mutable -> asio::awaitable<void> { co_await here_set.join_all_for(1h); });
      ioc.poll();
      EXPECT_EQ(alive.use_count(), 5);
    }
    EXPECT_EQ(alive.use_count(), 1) << "a joining coroutine outlived its context";
  }
  EXPECT_TRUE(tx.try_send(1).has_value());
}

// Another thread aborts tasks while their context, run on two threads, is stopped and destroyed:
// an abort that finds a task still running must reach its strand before the context goes, or
// find the task ended.
TEST(Task, AbortsFromAnotherThreadRacingTheContextsDestruction) {
  constexpr int rounds = 100;
  constexpr int tasks = 32;
  for (int round = 0; round < rounds; ++round) {
    auto [tx, rx] = make_queue<int>(1);
    std::vector<Task<int>> spawned;
    test::Latch started(tasks);
    test::Latch go(1);
    std::thread aborter([&] {
      go.wait();
      for (auto& t : spawned) t.abort();
    });
    {
      asio::io_context ioc;
      auto counted = [](QueueReceiver<int> rx, test::Latch& started) -> asio::awaitable<int> {
        started.count_down();
        co_return co_await wait_on(std::move(rx));
      };
      for (int i = 0; i < tasks; ++i) spawned.push_back(spawn(ioc.get_executor(), counted(rx, started)));
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t) threads.emplace_back([&] { ioc.run(); });
      started.wait();
      ioc.stop();
      for (auto& t : threads) t.join();
      go.count_down();
    }
    aborter.join();
    for (auto& t : spawned) EXPECT_TRUE(t.finished());
  }
}

TEST(TaskSet, JoinAllWaitsForEveryMemberAndClosesTheSet) {
  asio::io_context ioc;
  auto [shutdown_tx, shutdown_rx] = make_watch<bool>(false);
  TaskSet set;
  std::atomic<int> ended{0};
  for (int i = 0; i < 5; ++i) {
    auto t = set.spawn(ioc.get_executor(), [](WatchReceiver<bool> rx, std::atomic<int>& n) -> asio::awaitable<void> {
      co_await rx.changed();
      ++n;
    }(shutdown_rx, ended));
    ASSERT_TRUE(t.has_value());
  }
  EXPECT_EQ(set.size(), 5u);
  run_coroutine(
      ioc,
      [&]() -> asio::awaitable<void> {
        EXPECT_FALSE(co_await set.join_all_for(0ms));
        EXPECT_FALSE(set.spawn(ioc.get_executor(), answer()).has_value()) << "a joined set starts nothing";
        shutdown_tx.send(true);
        co_await set.join_all();
        EXPECT_EQ(set.size(), 0u);
        EXPECT_EQ(ended, 5);
      },
      2);
}

TEST(TaskSet, StuckMembersAreAbortedAfterTheGraceTime) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<int>(1);
  TaskSet set;
  std::vector<Task<int>> members;
  for (int i = 0; i < 4; ++i) members.push_back(*set.spawn(ioc.get_executor(), wait_on(rx)));
  set.spawn(ioc.get_executor(), answer());  // one that ends by itself
  run_coroutine(
      ioc,
      [&]() -> asio::awaitable<void> {
        if (!co_await set.join_all_for(10ms)) set.abort_all();
        co_await set.join_all();
        for (auto& m : members) EXPECT_EQ(co_await m.join(), std::unexpected(TaskError::aborted));
      },
      2);
  EXPECT_EQ(set.size(), 0u);
}

TEST(TaskSet, AnEmptySetJoinsAtOnce) {
  asio::io_context ioc;
  TaskSet set;
  bool joined = false;
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await set.join_all_for(0ms));
    co_await set.join_all();
    joined = true;
  });
  EXPECT_TRUE(joined);
}

}  // namespace
}  // namespace orvane::core::async
