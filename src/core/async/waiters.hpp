#pragma once
// Parking of asynchronous operations for the toolkit's channels.
//
// A channel keeps its waiters in a `WaitQueue` guarded by the channel's own mutex. A waiter is
// completed exactly once: either by the channel (an item, a new version, "closed") or by its
// handler's cancellation slot. Completion is always posted to the handler's associated executor,
// never run inline, so no handler runs under a channel lock or inside the initiating call (a handler
// without an associated executor, such as a plain lambda, would run on the system executor: bind one).
// While parked, a waiter counts as outstanding work on that executor, as Asio's own operations do.

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>

namespace orvane::core::async {

namespace asio = boost::asio;

namespace detail {

// A parked handler, type-erased: calling it posts the handler with the given results.
template <class... Args>
using Completion = std::move_only_function<void(Args...)>;

// Wraps `handler`; keeps its executor busy until the result is posted there.
template <class... Args, class Handler>
Completion<Args...> make_completion(Handler handler) {
  auto work = asio::make_work_guard(asio::get_associated_executor(handler));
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

// The waiters of one kind (receivers, senders, ...) of one channel. Not locked itself: every
// call happens under the owning channel's mutex. `Payload` is per-waiter data such as the item a
// parked sender holds.
template <class Payload, class... Args>
class WaitQueue {
 public:
  struct Entry {
    std::uint64_t id;
    Payload payload;
    Completion<Args...> complete;
  };

  void push(std::uint64_t id, Payload payload, Completion<Args...> complete) {
    entries_.push_back(Entry{id, std::move(payload), std::move(complete)});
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

// Installed in a parked handler's cancellation slot: asks the channel to drop waiter `id`. It may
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

// Connects a parked handler's cancellation slot (when it has one) to `owner->cancel_waiter(id)`.
// Take the slot before the handler is moved into its completion, and call this under the
// channel's lock before the waiter can be completed: a later call could overwrite the handler
// of the caller's next operation on the same slot.
template <class Owner, class Slot>
void on_cancel(Slot& slot, const std::shared_ptr<Owner>& owner, std::uint64_t id) {
  if (slot.is_connected()) slot.template emplace<CancelWaiter<Owner>>(CancelWaiter<Owner>{owner, id});
}

}  // namespace detail
}  // namespace orvane::core::async
