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

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvane::core::async {

namespace asio = boost::asio;

// Runs `fn` on `pool`. Signature void(std::exception_ptr, std::optional<R>) (void(std::exception_ptr)
// when `fn` returns nothing); the optional is empty only together with an exception.
template <class F, class Token>
auto async_run_blocking(asio::thread_pool& pool, F fn, Token&& token) {
  using R = std::invoke_result_t<F&>;
  using Signature =
      std::conditional_t<std::is_void_v<R>, void(std::exception_ptr), void(std::exception_ptr, std::optional<R>)>;
  return asio::async_initiate<Token, Signature>(
      [&pool](auto handler, F fn) {
        auto work = asio::make_work_guard(detail::completion_executor(handler));
        asio::post(pool, [handler = std::move(handler), work = std::move(work), fn = std::move(fn)]() mutable {
          std::exception_ptr error;
          if constexpr (std::is_void_v<R>) {
            try {
              fn();
            } catch (...) {
              error = std::current_exception();
            }
            asio::dispatch(work.get_executor(), asio::append(std::move(handler), error));
          } else {
            std::optional<R> result;
            try {
              result.emplace(fn());
            } catch (...) {
              error = std::current_exception();
            }
            asio::dispatch(work.get_executor(), asio::append(std::move(handler), error, std::move(result)));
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
