#pragma once
// Handles on spawned coroutines: await their end, abort them, and stop a whole set of them.
//
//   Task<void> t = spawn(ex, writer_loop(...));   // or spawn(ex, [captures]() -> awaitable<void> {...})
//   t.abort();                                  // asks the coroutine to stop; no-op once it ended
//   auto r = co_await t.join();                 // expected<T, TaskError>
//   bool ended = co_await t.join_for(2s);       // false when it was still running after 2 s
//
//   TaskSet tasks;  tasks.spawn(ex, session(...));
//   if (!co_await tasks.join_all_for(2s)) tasks.abort_all();
//
// Each task runs on a strand of its own made from the given executor (a strand of a strand stays
// serialised with the outer one, so a session's tasks still run one at a time). Aborting emits a
// terminal cancellation on the task's cancellation signal from that strand, so the operation the
// coroutine waits on completes with `operation_aborted`; the task then ends as `TaskError::aborted`.
// Dropping a handle does not stop the task. Handles may outlive the task's context: a task whose
// context is destroyed before it ended counts as aborted.

#include "core/async/select.hpp"
#include "core/async/waiters.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::core::async {

// How a task ended other than by returning: aborted (cancelled), or it threw.
enum class TaskError { aborted, failed };

namespace detail {

// Waits for `op` (a deferred operation completing with an error code) or `limit`, whichever is
// first; true when `op` completed without error.
template <class Op>
asio::awaitable<bool> complete_within(Op op, std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto s = co_await select(std::move(op), timer.async_wait(asio::deferred));
  co_return !std::get<0>(s.template get<0>());
}

// What the running coroutine needs and an ended task must not keep: its strand and the signal
// bound to its spawn. Owned by the spawn's completion handler, so it goes away with the coroutine,
// also when the coroutine's context is destroyed before it ended; handles only point to it.
struct TaskRunner {
  explicit TaskRunner(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // emitted only on `strand`
};

// The part of a task that does not depend on its result type.
struct TaskCore {
  using Joiners = WaitQueue<std::monostate, boost::system::error_code>;

  virtual ~TaskCore() = default;

  std::mutex mutex;
  std::weak_ptr<TaskRunner> runner;
  bool started = false;  // the spawn has connected the runner's signal
  bool finished = false;
  bool abort_requested = false;
  std::uint64_t next_id = 0;
  Joiners joiners;
  std::move_only_function<void()> on_finish;  // set before the spawn; called once, after the end

  void abort(const std::shared_ptr<TaskCore>& self) {
    {
      std::lock_guard lock(mutex);
      if (finished || abort_requested) return;
      abort_requested = true;
      if (!started) return;  // `mark_started` emits it
    }
    emit_abort(self);
  }

  // After the spawn connected the signal: passes on an abort that came before.
  void mark_started(const std::shared_ptr<TaskCore>& self) {
    {
      std::lock_guard lock(mutex);
      started = true;
      if (!abort_requested || finished) return;
    }
    emit_abort(self);
  }

  // Emitted from a handler of its own on the task's strand, where it cannot overlap the
  // coroutine or its end (posted, so also a task aborting itself is stopped at its next wait).
  // Posted under the lock and only while the task has not ended: the end comes at the latest
  // with the shutdown of the task's context, so an abort from another thread never reaches the
  // strand, nor holds the runner, after that context is gone.
  static void emit_abort(const std::shared_ptr<TaskCore>& self) {
    std::lock_guard lock(self->mutex);
    if (self->finished) return;
    auto runner = self->runner.lock();
    if (!runner) return;
    asio::post(runner->strand, [self, runner] {
      {
        std::lock_guard lock(self->mutex);
        if (self->finished) return;
      }
      runner->signal.emit(asio::cancellation_type::terminal);
    });
  }

  // Called on the strand by the spawn's completion, after the result was stored.
  void finish() {
    std::unique_lock lock(mutex);
    finished = true;
    auto woken = joiners.take_all();
    auto hook = std::move(on_finish);
    lock.unlock();
    for (auto& j : woken) j.complete({});
    if (hook) hook();
  }

  TaskError classify(std::exception_ptr e) {
    bool aborted;
    {
      std::lock_guard lock(mutex);
      aborted = abort_requested;
    }
    if (!aborted) {
      try {
        std::rethrow_exception(e);
      } catch (const boost::system::system_error& err) {
        aborted = err.code() == asio::error::operation_aborted;
      } catch (...) {
      }
    }
    return aborted ? TaskError::aborted : TaskError::failed;
  }

  void cancel_waiter(std::uint64_t id) { joiners.cancel(mutex, id); }
  void drop_waiter(std::uint64_t id) { joiners.drop(mutex, id); }

  // Completes once the task has ended. Signature void(error_code).
  template <class Token>
  static auto async_join(std::shared_ptr<TaskCore> core, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [core](auto handler) {
          std::unique_lock lock(core->mutex);
          if (core->finished) {
            lock.unlock();
            complete_now(std::move(handler), boost::system::error_code{});
            return;
          }
          auto id = core->next_id++;
          core->joiners.park(core, id, std::monostate{}, std::move(handler));
        },
        token);
  }
};

template <class T>
struct TaskState : TaskCore {
  std::optional<std::expected<T, TaskError>> result;  // written under `mutex` before `finish`
};

// The spawn's completion: stores how the coroutine ended. Destroyed without having run (the
// context went away with the coroutine unfinished), it ends the task as aborted.
template <class T>
struct TaskDone {
  std::shared_ptr<TaskState<T>> state;
  std::shared_ptr<TaskRunner> runner;

  TaskDone(std::shared_ptr<TaskState<T>> s, std::shared_ptr<TaskRunner> r)
      : state(std::move(s)), runner(std::move(r)) {}
  TaskDone(TaskDone&&) noexcept = default;
  TaskDone& operator=(TaskDone&&) = delete;
  ~TaskDone() {
    if (state) end(std::move(state), TaskError::aborted);
  }

  template <class... Value>
  void operator()(std::exception_ptr e, Value... value) {
    auto s = std::move(state);
    if (e) {
      auto error = s->classify(e);
      end(std::move(s), error);
      return;
    }
    {
      std::lock_guard lock(s->mutex);
      if constexpr (sizeof...(Value) == 0)
        s->result.emplace();
      else
        s->result.emplace(std::move(value)...);
    }
    s->finish();
  }

  static void end(std::shared_ptr<TaskState<T>> s, TaskError error) {
    {
      std::lock_guard lock(s->mutex);
      s->result.emplace(std::unexpect, error);
    }
    s->finish();
  }
};

}  // namespace detail

template <class T>
class Task;

// Starts `body` on a new strand of `ex`. `on_finish`, when given, runs once after the task ended.
template <class Executor, class T>
Task<T> spawn(const Executor& ex, asio::awaitable<T> body, std::move_only_function<void()> on_finish = {});

template <class T>
class Task {
 public:
  using Result = std::expected<T, TaskError>;

  // Asks the task to stop; no effect once it has ended.
  void abort() const { state_->abort(state_); }

  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

  // Completes once the task has ended. Signature void(error_code); the error is
  // `operation_aborted` only when this wait itself was cancelled.
  template <class Token>
  auto async_join(Token&& token) const {
    return detail::TaskCore::async_join(state_, std::forward<Token>(token));
  }

  // What the task returned, or how it ended otherwise.
  asio::awaitable<Result> join() const { return join_state(state_); }

  // Whether the task ended within `limit`.
  asio::awaitable<bool> join_for(std::chrono::steady_clock::duration limit) const {
    return detail::complete_within(async_join(asio::deferred), limit);
  }

 private:
  template <class Executor, class U>
  friend Task<U> spawn(const Executor& ex, asio::awaitable<U> body,
                       std::move_only_function<void()> on_finish);
  friend class TaskSet;

  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  static asio::awaitable<Result> join_state(std::shared_ptr<detail::TaskState<T>> state) {
    co_await detail::TaskCore::async_join(state, asio::use_awaitable);
    std::lock_guard lock(state->mutex);
    co_return *state->result;
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

// A task's state and the runner that `start_task` hands to its coroutine.
template <class T>
struct PreparedTask {
  std::shared_ptr<TaskState<T>> state;
  std::shared_ptr<TaskRunner> runner;
};

template <class T, class Executor>
PreparedTask<T> prepare_task(const Executor& ex, std::move_only_function<void()> on_finish) {
  PreparedTask<T> p{std::make_shared<TaskState<T>>(),
                    std::make_shared<TaskRunner>(asio::make_strand(asio::any_io_executor(ex)))};
  p.state->runner = p.runner;
  p.state->on_finish = std::move(on_finish);
  return p;
}

// Spawns `body` with the runner made by `prepare_task`; the completion handler takes it over.
template <class T>
void start_task(PreparedTask<T> task, asio::awaitable<T> body) {
  auto state = task.state;
  auto runner = std::move(task.runner);
  auto strand = runner->strand;
  auto slot = runner->signal.slot();
  asio::co_spawn(strand, std::move(body),
                 asio::bind_cancellation_slot(slot, asio::bind_executor(strand, TaskDone<T>(state, std::move(runner)))));
  state->mark_started(state);
}

}  // namespace detail

template <class Executor, class T>
Task<T> spawn(const Executor& ex, asio::awaitable<T> body, std::move_only_function<void()> on_finish) {
  auto task = detail::prepare_task<T>(ex, std::move(on_finish));
  auto state = task.state;
  detail::start_task(std::move(task), std::move(body));
  return Task<T>(std::move(state));
}

namespace detail {

// Runs `f()` inside a coroutine frame that owns `f`, so the captures of a lambda stay alive.
template <class F>
auto call_owned(F f) -> std::invoke_result_t<F&> {
  co_return co_await f();
}

template <class A>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<asio::awaitable<T, E>> : std::true_type {};

template <class F>
concept AwaitableFactory = std::invocable<F&> && IsAwaitable<std::invoke_result_t<F&>>::value;

}  // namespace detail

// Starts the coroutine that `f()` makes (a lambda with captures, kept alive for its whole run).
template <class Executor, detail::AwaitableFactory F>
auto spawn(const Executor& ex, F f) {
  return spawn(ex, detail::call_owned(std::move(f)));
}

// A set of running tasks that can be stopped and awaited as a whole (a server's sessions).
// Copies share one set. Once closed (explicitly or by a join), it starts no further task.
class TaskSet {
 public:
  TaskSet() : shared_(std::make_shared<Shared>()) {}

  // Starts `body` as a member of the set; none (nothing started) when the set is closed.
  template <class Executor, class T>
  std::optional<Task<T>> spawn(const Executor& ex, asio::awaitable<T> body) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->closed) return std::nullopt;
    const auto id = shared_->next_id++;
    std::weak_ptr<Shared> weak = shared_;
    auto task = detail::prepare_task<T>(ex, [weak, id] {
      if (auto s = weak.lock()) s->remove(id);
    });
    auto state = task.state;
    // Counted before it starts, so a join or an abort that begins now includes it.
    shared_->running.emplace(id, state);
    lock.unlock();
    detail::start_task(std::move(task), std::move(body));
    return Task<T>(std::move(state));
  }

  // Starts the coroutine that `f()` makes (a lambda with captures, kept alive for its whole run).
  template <class Executor, detail::AwaitableFactory F>
  auto spawn(const Executor& ex, F f) {
    return spawn(ex, detail::call_owned(std::move(f)));
  }

  // Refuses further tasks; running ones go on.
  void close() {
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    auto woken = shared_->take_joiners_if_done();
    lock.unlock();
    for (auto& j : woken) j.complete({});
  }

  // Asks every running task to stop.
  void abort_all() {
    std::vector<std::shared_ptr<detail::TaskCore>> cores;
    {
      std::lock_guard lock(shared_->mutex);
      for (auto& [id, core] : shared_->running) cores.push_back(core);
    }
    for (auto& c : cores) c->abort(c);
  }

  std::size_t size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running.size();
  }

  // Closes the set and completes once no task of it is running. Signature void(error_code); the
  // error is `operation_aborted` only when this wait was cancelled.
  template <class Token>
  auto async_join_all(Token&& token) {
    close();
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [shared = shared_](auto handler) {
          std::unique_lock lock(shared->mutex);
          if (shared->running.empty()) {
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code{});
            return;
          }
          auto id = shared->next_waiter_id++;
          shared->joiners.park(shared, id, std::monostate{}, std::move(handler));
        },
        token);
  }

  asio::awaitable<void> join_all() { return async_join_all(asio::use_awaitable); }

  // Closes the set; true when every task ended within `limit` (the caller may then abort the rest).
  asio::awaitable<bool> join_all_for(std::chrono::steady_clock::duration limit) {
    return detail::complete_within(async_join_all(asio::deferred), limit);
  }

 private:
  struct Shared {
    using Joiners = detail::WaitQueue<std::monostate, boost::system::error_code>;
    std::mutex mutex;
    bool closed = false;
    std::uint64_t next_id = 0;
    std::uint64_t next_waiter_id = 0;
    std::map<std::uint64_t, std::shared_ptr<detail::TaskCore>> running;
    Joiners joiners;

    std::list<Joiners::Entry> take_joiners_if_done() {
      return closed && running.empty() ? joiners.take_all() : std::list<Joiners::Entry>{};
    }

    void remove(std::uint64_t id) {
      std::unique_lock lock(mutex);
      running.erase(id);
      auto woken = take_joiners_if_done();
      lock.unlock();
      for (auto& j : woken) j.complete({});
    }

    void cancel_waiter(std::uint64_t id) { joiners.cancel(mutex, id); }
    void drop_waiter(std::uint64_t id) { joiners.drop(mutex, id); }
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::core::async
