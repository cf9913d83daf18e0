#include "core/async/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace orvane::core::async
