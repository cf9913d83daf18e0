#include "core/async/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/latch.hpp"

namespace orvane::core::async {
namespace {

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCallersStrand) {
  asio::io_context ioc;
  asio::thread_pool pool(2);
  auto strand = asio::make_strand(ioc);
  std::thread::id io_thread;
  std::thread::id job_thread;
  bool back_on_strand = false;
  std::string result;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        io_thread = std::this_thread::get_id();
        result = co_await run_blocking(pool, [&] {
          job_thread = std::this_thread::get_id();
          return std::string("encoded");
        });
        back_on_strand = strand.running_in_this_thread();
      },
      asio::detached);
  ioc.run();
  EXPECT_EQ(result, "encoded");
  EXPECT_NE(job_thread, io_thread);
  EXPECT_TRUE(back_on_strand);
}

TEST(RunBlocking, ExceptionsOfTheJobReachTheCaller) {
  asio::io_context ioc;
  asio::thread_pool pool(1);
  std::string caught;
  bool void_job_ran = false;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        co_await run_blocking(pool, [&] { void_job_ran = true; });
        try {
          co_await run_blocking(pool, []() -> int { throw std::runtime_error("capture failed"); });
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
      },
      asio::detached);
  ioc.run();
  EXPECT_TRUE(void_job_ran);
  EXPECT_EQ(caught, "capture failed");
}

TEST(RunBlocking, ManyCallersOnTwoThreadsGetTheirOwnResults) {
  constexpr int callers = 64;
  asio::io_context ioc;
  asio::thread_pool pool(2);
  std::atomic<int> right{0};
  for (int i = 0; i < callers; ++i) {
    asio::co_spawn(
        asio::make_strand(ioc),
        [&, i]() -> asio::awaitable<void> {
          for (int round = 0; round < 10; ++round) {
            int r = co_await run_blocking(pool, [i, round] { return i * 100 + round; });
            if (r == i * 100 + round) ++right;
          }
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) threads.emplace_back([&] { ioc.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(right, callers * 10);
}

// The caller's context is destroyed while pools that outlive it hold two of its jobs: one running,
// one queued behind a job that holds its pool. The running job finishes first (it uses its
// caller's frame); the queued job's caller goes with the context and the job never runs; neither
// result reaches the context.
TEST(RunBlocking, JobsOfACallerWhoseContextIsDestroyedReachNothingOfIt) {
  asio::thread_pool running_pool(1);
  asio::thread_pool queued_pool(1);
  auto alive = std::make_shared<int>(0);
  test::Latch running(1);
  test::Latch context_going(1);  // counted down just before the caller's context is destroyed
  test::Latch release_queued_pool(1);
  std::atomic<bool> running_finished{false};
  std::atomic<bool> queued_ran{false};
  asio::post(queued_pool, [&] { release_queued_pool.wait(); });
  {
    asio::io_context ioc;
    auto strand = asio::make_strand(ioc);
    asio::co_spawn(
        strand,
        [&, alive]() -> asio::awaitable<void> {
          std::string frame_local = "in the frame";
          co_await run_blocking(running_pool, [&] {
            running.count_down();
            // Ends before or during the destruction; the outcome must be the same.
            context_going.wait();
            running_finished = frame_local == "in the frame";
          });
        },
        asio::detached);
    asio::co_spawn(
        strand,
        [&, alive]() -> asio::awaitable<void> { co_await run_blocking(queued_pool, [&] { queued_ran = true; }); },
        asio::detached);
    ioc.poll();
    running.wait();
    EXPECT_EQ(alive.use_count(), 3);
    context_going.count_down();
  }
  EXPECT_EQ(alive.use_count(), 1) << "a caller outlived its context";
  EXPECT_TRUE(running_finished) << "the running job finished before its caller's frame went";
  release_queued_pool.count_down();
  queued_pool.join();
  EXPECT_FALSE(queued_ran) << "a job whose caller is gone does not run";
}

}  // namespace
}  // namespace orvane::core::async
