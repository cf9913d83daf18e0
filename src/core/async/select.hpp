#pragma once
// Waiting on several sources at once without losing what any of them delivered.
//
//   auto s = co_await select(text_rx.async_receive(asio::deferred),
//                            only_if(tunnel_open, binary_rx.async_receive(asio::deferred)),
//                            deadline.async_wait(asio::deferred));
//   if (s.completed<0>()) handle(std::get<1>(s.get<0>()));   // and so on for each source
//
// Built on Asio's parallel group waiting for one: when the first operation completes, the others
// are cancelled and awaited too. An operation that completed anyway before its cancellation took
// effect keeps its result: for the toolkit's channels a receive consumes an item only by
// completing with it, so every item taken from a queue is in `results` and none is left behind
// or dropped. Callers must therefore handle every completed operation, not just the first.
// (Asio's awaitable `operator||` returns only the winner and would drop such a second result.)
//
// Which of several operations that are ready at once comes first is not fixed; a caller that
// needs an order among the completed ones (priority, rotation) walks them with `visit_completed`.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "core/async/waiters.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace orvane::core::async {

namespace detail {

template <class Signature>
struct SignatureTuple;
template <class R, class... Args>
struct SignatureTuple<R(Args...)> {
  using type = std::tuple<std::decay_t<Args>...>;
};

template <class Op>
using ResultTuple = typename SignatureTuple<asio::completion_signature_of_t<Op>>::type;

// Holds a handler in its cancellation slot until cancelled, then completes it with
// `operation_aborted` and default results. Parked like a channel's waiter, so that the shutdown of
// its context destroys it: nothing else would, as the slot belongs to the group that the handler
// itself keeps alive.
template <class Handler, class... Args>
struct CompleteOnCancel {
  explicit CompleteOnCancel(Handler h) : complete(std::move(h)) {}
  void operator()(asio::cancellation_type_t type) {
    if (type != asio::cancellation_type::none) complete(asio::error::operation_aborted, Args{}...);
  }
  Parked<boost::system::error_code, Args...> complete;
};

// The handler the group gives an operation, completing on `ex` and handed its results as one
// tuple. (Asio's `as_tuple` and `bind_executor` would do the same, but with far more and longer
// instantiations: a file with a few selects then no longer fits a Windows object file.)
template <class Handler, class Executor>
struct BoundHandler {
  using executor_type = Executor;
  using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;
  Handler handler;
  Executor ex;

  executor_type get_executor() const noexcept { return ex; }
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return asio::get_associated_cancellation_slot(handler);
  }
  template <class... Args>
  void operator()(Args&&... args) && {
    std::move(handler)(std::make_tuple(std::forward<Args>(args)...));
  }
};

// `op`, started with a `BoundHandler` on `ex`. (Not an aggregate: GCC 12 destroys a braced
// temporary inside a `co_await` expression twice.)
template <class Op, class Executor>
struct BoundOp {
  BoundOp(Op o, Executor e) : op(std::move(o)), ex(std::move(e)) {}
  Op op;
  Executor ex;

  template <class Handler>
  void operator()(Handler handler) && {
    std::move(op)(BoundHandler<Handler, Executor>{std::move(handler), ex});
  }
};

// Starts `held`, or when it is disabled (none) waits for the cancellation the group sends once
// another operation completed.
template <class Op, class... Args>
struct OnlyIfInitiation {
  template <class Handler>
  void operator()(Handler handler, std::optional<Op> held) const {
    if (held) {
      std::move(*held)(std::move(handler));
      return;
    }
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected())
      slot.template emplace<CompleteOnCancel<Handler, Args...>>(std::move(handler));
    else
      complete_now(std::move(handler), boost::system::error_code(asio::error::operation_aborted), Args{}...);
  }
};

template <class Signature>
struct OnlyIf;
template <class R, class... Args>
struct OnlyIf<R(boost::system::error_code, Args...)> {
  template <class Op>
  static auto make(bool enabled, Op op) {
    std::optional<Op> held;
    if (enabled) held.emplace(std::move(op));
    return asio::async_initiate<const asio::deferred_t&, void(boost::system::error_code, std::decay_t<Args>...)>(
        OnlyIfInitiation<Op, std::decay_t<Args>...>{}, asio::deferred, std::move(held));
  }
};


}  // namespace detail

// What `select` returns: the completion order (`order[0]` completed first) and each operation's
// results as a tuple of its completion arguments, in the order the operations were given.
template <class... Results>
struct Selected {
  std::array<std::size_t, sizeof...(Results)> order;
  std::tuple<Results...> results;

  std::size_t first() const { return order[0]; }

  template <std::size_t I>
  auto& get() {
    return std::get<I>(results);
  }
  template <std::size_t I>
  const auto& get() const {
    return std::get<I>(results);
  }

  // Whether operation I completed rather than being cancelled (its error, when it has one as
  // first argument, is not `operation_aborted`): its results then must be handled.
  template <std::size_t I>
  bool completed() const {
    const auto& r = std::get<I>(results);
    if constexpr (std::tuple_size_v<std::decay_t<decltype(r)>> > 0) {
      using First = std::decay_t<std::tuple_element_t<0, std::decay_t<decltype(r)>>>;
      if constexpr (std::is_same_v<First, boost::system::error_code>)
        return std::get<0>(r) != asio::error::operation_aborted;
    }
    return true;
  }

  // Calls `f(std::integral_constant<std::size_t, I>{})` for every completed operation I, in
  // index order starting at `start` and wrapping around: 0 for a fixed priority, a random start
  // for a rotation without favourites.
  template <class F>
  void visit_completed(std::size_t start, F&& f) {
    constexpr std::size_t n = sizeof...(Results);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (start + k) % n;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((i == I && completed<I>() ? (f(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
      }(std::make_index_sequence<n>{});
    }
  }
};

// Waits for the first of `ops` (deferred operations, e.g. `rx.async_receive(asio::deferred)`),
// cancels the rest, waits for them as well, and returns every result.
//
// Every operation is bound to the awaiting coroutine's executor: the group hands each one a handler
// with no executor of its own, and the toolkit's channels would otherwise complete it on the
// system executor, outside the caller's context and possibly after that context is gone.
template <class... Ops>
asio::awaitable<Selected<detail::ResultTuple<Ops>...>> select(Ops... ops) {
  const auto ex = co_await asio::this_coro::executor;
  using Executor = std::decay_t<decltype(ex)>;
  auto group = asio::experimental::make_parallel_group(detail::BoundOp<Ops, Executor>(std::move(ops), ex)...);
  auto all = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return std::apply(
      [](auto order, auto... results) {
        return Selected<detail::ResultTuple<Ops>...>{order, {std::move(results)...}};
      },
      std::move(all));
}

// `op` when `enabled`; otherwise an operation of the same kind that starts nothing and only
// completes, with `operation_aborted`, when `select` cancels it. For sources that are switched
// off for a round (a closed channel, no pending chunk). `op` must complete with an error code first.
template <class Op>
auto only_if(bool enabled, Op op) {
  return detail::OnlyIf<asio::completion_signature_of_t<Op>>::make(enabled, std::move(op));
}

// The same for an operation that can only be made while its source exists (a task handle that
// may be absent, a payload that is moved into the operation): `make_op()` is called only when
// `enabled`, when the operation starts.
//
//   only_if_with(decision.has_value(), [&] { return decision->async_join(asio::deferred); })
template <class MakeOp>
  requires std::invocable<MakeOp&>
auto only_if_with(bool enabled, MakeOp make_op) {
  using Op = std::invoke_result_t<MakeOp&>;
  return detail::OnlyIf<asio::completion_signature_of_t<Op>>::make(
      enabled, asio::async_initiate<const asio::deferred_t&, asio::completion_signature_of_t<Op>>(
                   [](auto handler, MakeOp make) { make()(std::move(handler)); }, asio::deferred, std::move(make_op)));
}

}  // namespace orvane::core::async

// The group learns each operation's results from its completion signature: one tuple.
template <class Op, class Executor>
struct boost::asio::completion_signature_of<orvane::core::async::detail::BoundOp<Op, Executor>> {
  using type = void(orvane::core::async::detail::ResultTuple<Op>);
};
