// only_if_with: a source that exists only sometimes, made only when the wait starts. (A file of
// its own: one more group of select instances would overflow a mingw object's string table.)
#include "core/async/select.hpp"

#include "core/async/queue.hpp"
#include "core/async/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::core::async {
namespace {

template <class F>
void run_coroutine(asio::io_context& ioc, F body) {
  asio::co_spawn(asio::make_strand(ioc), std::move(body), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  ioc.run();
}

TEST(Select, OnlyIfWithMakesTheOperationOnlyWhenEnabled) {
  asio::io_context ioc;
  auto [tx, rx] = make_queue<std::string>(4);
  ASSERT_TRUE(tx.try_send("ready").has_value());
  std::optional<Task<int>> absent;
  int made = 0;
  run_coroutine(ioc, [&]() -> asio::awaitable<void> {
    // Disabled: the source does not exist, and nothing is made of it.
    auto s = co_await select(rx.async_receive(asio::deferred), only_if_with(absent.has_value(), [&] {
                               ++made;
                               return absent->async_join(asio::deferred);
                             }));
    EXPECT_EQ(std::get<1>(s.get<0>()), "ready");
    EXPECT_FALSE(s.completed<1>());

    // Enabled: made when the wait starts, and it completes like any other source.
    absent.emplace(spawn(co_await asio::this_coro::executor, []() -> asio::awaitable<int> { co_return 7; }));
    auto t = co_await select(rx.async_receive(asio::deferred), only_if_with(absent.has_value(), [&] {
                               ++made;
                               return absent->async_join(asio::deferred);
                             }));
    EXPECT_TRUE(t.completed<1>());
    EXPECT_FALSE(t.completed<0>());
  });
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace orvane::core::async
