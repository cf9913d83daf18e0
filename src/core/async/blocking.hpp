#pragma once
// Blocking work (screen capture, JPEG encoding, Wake-on-LAN sends) on the runtime's pool.
//
//   asio::thread_pool pool(2);
//   auto jpeg = co_await run_blocking(pool, [&] { return encode(pixels); });
//
// `fn` runs on a pool thread; the coroutine resumes on its own executor (its strand) with what
// `fn` returned. An exception thrown by `fn` is caught on the pool and rethrown in the coroutine.
// A job cannot be interrupted: a cancelled caller still waits for the job to finish.

#include "core/async/waiters.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvane::core::async {

namespace asio = boost::asio;

namespace detail {

// Where a job stands, for the shutdown of its caller's context: that shutdown destroys the caller
// (its coroutine frame), which a running job may still use, and a queued job would use later.
struct BlockingJob {
  std::mutex mutex;
  std::condition_variable ended;
  bool running = false;
  bool abandoned = false;

  // On the pool, before the job: false when the caller is gone and the job must not run.
  bool start() {
    std::lock_guard lock(mutex);
    if (abandoned) return false;
    running = true;
    return true;
  }
  void finish() {
    std::lock_guard lock(mutex);
    running = false;
    ended.notify_all();
  }
  // At the shutdown: waits for a running job to end and keeps a queued one from starting.
  void abandon() {
    std::unique_lock lock(mutex);
    abandoned = true;
    ended.wait(lock, [this] { return !running; });
  }
};

}  // namespace detail

// Runs `fn` on `pool`. Signature void(std::exception_ptr, std::optional<R>) (void(std::exception_ptr)
// when `fn` returns nothing); the optional is empty only together with an exception.
// When the caller's context is destroyed first, its shutdown waits for a running job to end, a
// queued job never runs, and no result is delivered.
template <class F, class Token>
auto async_run_blocking(asio::thread_pool& pool, F fn, Token&& token) {
  using R = std::invoke_result_t<F&>;
  using Signature =
      std::conditional_t<std::is_void_v<R>, void(std::exception_ptr), void(std::exception_ptr, std::optional<R>)>;
  using Done = std::conditional_t<std::is_void_v<R>, detail::Parked<std::exception_ptr>,
                                  detail::Parked<std::exception_ptr, std::optional<R>>>;
  return asio::async_initiate<Token, Signature>(
      [&pool](auto handler, F fn) {
        auto job = std::make_shared<detail::BlockingJob>();
        Done done(std::move(handler), [job] { job->abandon(); });
        asio::post(pool, [job, done = std::move(done), fn = std::move(fn)]() mutable {
          if (!job->start()) return;
          std::exception_ptr error;
          if constexpr (std::is_void_v<R>) {
            try {
              fn();
            } catch (...) {
              error = std::current_exception();
            }
            job->finish();
            done(error);
          } else {
            std::optional<R> result;
            try {
              result.emplace(fn());
            } catch (...) {
              error = std::current_exception();
            }
            job->finish();
            done(error, std::move(result));
          }
        });
      },
      token, std::move(fn));
}

template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, F fn) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    co_await async_run_blocking(pool, std::move(fn), asio::use_awaitable);
  } else {
    co_return std::move(*co_await async_run_blocking(pool, std::move(fn), asio::use_awaitable));
  }
}

}  // namespace orvane::core::async
