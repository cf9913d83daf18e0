#pragma once
// Parking of asynchronous operations for the toolkit's channels.
//
// A channel keeps its waiters in a `WaitQueue` guarded by the channel's own mutex. A waiter is
// completed exactly once: either by the channel (an item, a new version, "closed") or by its
// handler's cancellation slot. Completion is always posted to the handler's associated executor,
// never run inline, so no handler runs under a channel lock or inside the initiating call. A handler
// without an executor of its own (a plain lambda, or what a parallel group hands its operations)
// reports the system executor, which would run it on Boost's own threads, outside the caller's
// context and possibly after that context is gone: such a handler is refused; bind one.
// While parked, a waiter counts as outstanding work on that executor, as Asio's own operations do,
// and when that executor's context shuts down (an io_context being destroyed) the waiter is taken
// out of its channel and its handler destroyed unrun, so no coroutine frame outlives the context.
//
// A channel (the `Owner`) provides `cancel_waiter(id)`, which completes the waiter with
// `operation_aborted`, and `drop_waiter(id)`, which destroys it; both find nothing once it was
// completed.

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

#include <cassert>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvane::core::async {

namespace asio = boost::asio;

namespace detail {

// The waiters parked with handlers of one execution context; its shutdown drops them.
class ParkedRegistry : public asio::execution_context::service {
 public:
  inline static asio::execution_context::id id;

  explicit ParkedRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}

  // Removes its record again when destroyed (the waiter completed or was dropped).
  class Registration {
   public:
    Registration() = default;
    Registration(ParkedRegistry* registry, std::uint64_t key) : registry_(registry), key_(key) {}
    Registration(Registration&& other) noexcept
        : registry_(std::exchange(other.registry_, nullptr)), key_(other.key_) {}
    Registration& operator=(Registration&& other) noexcept {
      Registration old(std::move(*this));
      registry_ = std::exchange(other.registry_, nullptr);
      key_ = other.key_;
      return *this;
    }
    ~Registration() {
      if (registry_) registry_->remove(key_);
    }

   private:
    ParkedRegistry* registry_ = nullptr;
    std::uint64_t key_ = 0;
  };

  Registration add(std::move_only_function<void()> drop) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return {};
    const auto key = next_key_++;
    drops_.emplace(key, std::move(drop));
    return Registration(this, key);
  }

 private:
  void remove(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    drops_.erase(key);
  }

  void shutdown() override {
    std::map<std::uint64_t, std::move_only_function<void()>> drops;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      drops = std::exchange(drops_, {});
    }
    // Unlocked: destroying a handler can end more waiters, which deregister themselves.
    for (auto& [key, drop] : drops) drop();
  }

  std::mutex mutex_;
  bool shut_down_ = false;
  std::uint64_t next_key_ = 0;
  std::map<std::uint64_t, std::move_only_function<void()>> drops_;
};

template <class Executor>
struct IsSystemExecutor : std::false_type {};
template <class Blocking, class Relationship, class Allocator>
struct IsSystemExecutor<asio::basic_system_executor<Blocking, Relationship, Allocator>> : std::true_type {};

// The executor `handler` completes on; never the system executor (see above).
template <class Handler>
auto completion_executor(const Handler& handler) {
  static_assert(!IsSystemExecutor<asio::associated_executor_t<Handler>>::value,
                "the handler has no executor of its own: bind it to the awaiting one (asio::bind_executor)");
  auto ex = asio::get_associated_executor(handler);
  if constexpr (requires { ex.template target<asio::system_executor>(); })
    assert(ex.template target<asio::system_executor>() == nullptr && "a handler bound to the system executor");
  return ex;
}

// The execution context of a handler's executor, when it has one worth watching.
template <class Executor>
asio::execution_context* context_of(const Executor& ex) {
  if constexpr (asio::execution::is_executor<Executor>::value) {
    return &asio::query(ex, asio::execution::context);
  } else {
    return nullptr;
  }
}

// A handler, type-erased: calling it posts the handler with the given results.
template <class... Args>
using Completion = std::move_only_function<void(Args...)>;

// Wraps `handler`; keeps its executor busy until the result is posted there.
template <class... Args, class Handler>
Completion<Args...> make_completion(Handler handler) {
  auto work = asio::make_work_guard(completion_executor(handler));
  return [h = std::move(handler), w = std::move(work)](Args... args) mutable {
    auto ex = w.get_executor();
    asio::post(ex, asio::append(std::move(h), std::move(args)...));
    w.reset();
  };
}

// Posts the results to the handler's executor at once (an operation that did not need to wait).
template <class Handler, class... Args>
void complete_now(Handler handler, Args&&... args) {
  make_completion<std::decay_t<Args>...>(std::move(handler))(std::forward<Args>(args)...);
}

// A handler waiting for its results. Calling it posts the handler to its executor, once. It is
// registered with that executor's context, whose shutdown runs `before_drop` (which takes the
// waiter out of wherever it waits) and then destroys the handler unrun. Completing and that drop
// exclude each other, so once the shutdown has passed, no thread posts to the context or touches
// its registry any more, whichever thread the completion comes from.
template <class... Args>
class Parked {
 public:
  Parked() = default;
  template <class Handler>
  explicit Parked(Handler handler, std::move_only_function<void()> before_drop = {})
      : state_(std::make_shared<State>()) {
    auto* context = context_of(completion_executor(handler));
    state_->complete = make_completion<Args...>(std::move(handler));
    state_->before_drop = std::move(before_drop);
    if (context) {
      std::weak_ptr<State> weak = state_;
      state_->registration = asio::use_service<ParkedRegistry>(*context).add([weak] {
        if (auto state = weak.lock()) state->drop();
      });
    }
  }
  Parked(Parked&&) noexcept = default;
  Parked& operator=(Parked&&) noexcept = default;

  // Posts the handler with `args`; nothing when it was already completed or dropped.
  void operator()(Args... args) const {
    auto state = state_;  // posting may destroy whoever holds this handle
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (!state->complete) return;
    std::exchange(state->complete, nullptr)(std::move(args)...);
    state->registration = {};
  }

 private:
  struct State {
    std::mutex mutex;
    Completion<Args...> complete;  // empty once completed or dropped
    std::move_only_function<void()> before_drop;
    ParkedRegistry::Registration registration;

    void drop() {
      if (before_drop) std::exchange(before_drop, nullptr)();
      Completion<Args...> handler;
      ParkedRegistry::Registration registered;
      {
        std::lock_guard lock(mutex);
        handler = std::exchange(complete, nullptr);
        registered = std::move(registration);
      }
      // Unlocked: destroying a handler can end more waiters, this one's holder among them.
    }
  };
  std::shared_ptr<State> state_;
};

// Installed in a parked handler's cancellation slot: asks the channel to cancel waiter `id`. It may
// run on any thread and after the waiter completed (then it finds nothing and does nothing), and
// it does not keep the channel alive.
template <class Owner>
struct CancelWaiter {
  std::weak_ptr<Owner> owner;
  std::uint64_t id;

  void operator()(asio::cancellation_type_t type) const {
    if (type == asio::cancellation_type::none) return;
    if (auto o = owner.lock()) o->cancel_waiter(id);
  }
};

// The waiters of one kind (receivers, senders, ...) of one channel. Not locked itself: every
// call happens under the owning channel's mutex, except `cancel` and `drop`, which take it.
// `Payload` is per-waiter data such as the item a parked sender holds.
template <class Payload, class... Args>
class WaitQueue {
 public:
  struct Entry {
    std::uint64_t id;
    Payload payload;
    Parked<Args...> complete;
  };

  // Parks `handler` as waiter `id` of `owner`: connects its cancellation slot and registers it
  // with its executor's context, whose shutdown takes it out again. Called under the owner's lock,
  // so that a cancellation or that shutdown on another thread waits for the waiter to be in place,
  // and before anyone else can complete it (connecting the slot later could overwrite the handler
  // of the caller's next operation).
  template <class Owner, class Handler>
  void park(const std::shared_ptr<Owner>& owner, std::uint64_t id, Payload payload, Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.template emplace<CancelWaiter<Owner>>(CancelWaiter<Owner>{owner, id});
    std::weak_ptr<Owner> weak = owner;
    entries_.push_back(Entry{id, std::move(payload), Parked<Args...>(std::move(handler), [weak, id] {
                               if (auto o = weak.lock()) o->drop_waiter(id);
                             })});
  }

  // Removes the waiter with this id; none when it was already completed.
  std::optional<Entry> take(std::uint64_t id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->id == id) {
        Entry e = std::move(*it);
        entries_.erase(it);
        return e;
      }
    }
    return std::nullopt;
  }

  // Takes waiter `id` under `mutex` and, unlocked, completes it with `operation_aborted` followed
  // by `rest`; nothing when it was already completed.
  template <class... Rest>
  void cancel(std::mutex& mutex, std::uint64_t id, Rest&&... rest) {
    std::unique_lock lock(mutex);
    auto w = take(id);
    lock.unlock();
    if (w) w->complete(asio::error::operation_aborted, std::forward<Rest>(rest)...);
  }

  // Takes waiter `id` under `mutex` and destroys its handler unlocked, unrun.
  void drop(std::mutex& mutex, std::uint64_t id) {
    std::unique_lock lock(mutex);
    auto w = take(id);
    lock.unlock();
  }

  std::optional<Entry> pop_front() {
    if (entries_.empty()) return std::nullopt;
    Entry e = std::move(entries_.front());
    entries_.pop_front();
    return e;
  }

  std::list<Entry> take_all() { return std::exchange(entries_, {}); }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::list<Entry> entries_;
};

}  // namespace detail
}  // namespace orvane::core::async
