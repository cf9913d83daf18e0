#pragma once
// Latest-value watch: one current value with a version that every send advances.
//
//   auto [tx, rx] = make_watch<int>(0);
//   tx.send(5);                          // replaces the value, wakes every waiting receiver
//   while (co_await rx.changed()) use(rx.current());   // false once every sender is gone
//
// Senders and receivers are copyable handles on one shared state; each copy counts. Each receiver
// keeps its own last-seen version: `changed()` completes as soon as the watch's version differs
// from it (and marks the new version seen), or with false when no sender is left and nothing
// unseen remains. Readers always get a copy of the value, taken under the watch's own lock.
// A receiver must outlive its pending `changed()`; cancelling it (its handler's cancellation slot)
// completes it with `operation_aborted` and changes nothing.

#include "core/async/waiters.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace orvane::core::async {

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial);

namespace detail {

template <class T>
struct WatchShared {
  explicit WatchShared(T initial) : value(std::move(initial)) {}

  using Waiters = WaitQueue<std::uint64_t*, boost::system::error_code, bool>;

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::uint64_t next_id = 0;
  Waiters waiters;  // each holds the seen version of its receiver, updated when woken by a send

  // With the lock held: hands every waiter the new version; complete them after unlocking.
  std::list<typename Waiters::Entry> take_changed() {
    auto woken = waiters.take_all();
    for (auto& w : woken) *w.payload = version;
    return woken;
  }

  void cancel_waiter(std::uint64_t id) { waiters.cancel(mutex, id, false); }
  void drop_waiter(std::uint64_t id) { waiters.drop(mutex, id); }
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : shared_(other.shared_), seen_(other.seen_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->receivers;
    }
  }
  WatchReceiver(WatchReceiver&& other) noexcept
      : shared_(std::move(other.shared_)), seen_(other.seen_) {}
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(shared_, other.shared_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      --shared_->receivers;
    }
  }

  // A copy of the current value; does not mark it seen.
  T current() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

  // A copy of the current value, marked seen together with it (one step under the lock).
  T borrow_and_update() {
    std::lock_guard lock(shared_->mutex);
    seen_ = shared_->version;
    return shared_->value;
  }

  void mark_seen() {
    std::lock_guard lock(shared_->mutex);
    seen_ = shared_->version;
  }

  // Whether the watch holds a version this receiver has not seen.
  bool has_changed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->version != seen_;
  }

  // The watch's current version (0 for the initial value, +1 per change).
  std::uint64_t version() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->version;
  }

  // Whether every sender is gone (the value can no longer change).
  bool closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->senders == 0;
  }

  // Completes with true when an unseen version exists (marking it seen), with false when every
  // sender is gone and nothing is unseen. Signature void(error_code, bool).
  template <class Token>
  auto async_changed(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, bool)>(
        [this](auto handler) {
          std::unique_lock lock(shared_->mutex);
          if (shared_->version != seen_ || shared_->senders == 0) {
            bool changed = shared_->version != seen_;
            seen_ = shared_->version;
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code{}, changed);
            return;
          }
          auto id = shared_->next_id++;
          shared_->waiters.park(shared_, id, &seen_, std::move(handler));
        },
        token);
  }

  asio::awaitable<bool> changed() { return async_changed(asio::use_awaitable); }

 private:
  friend class WatchSender<T>;
  friend std::pair<WatchSender<T>, WatchReceiver<T>> make_watch<T>(T initial);
  WatchReceiver(std::shared_ptr<detail::WatchShared<T>> shared, std::uint64_t seen)
      : shared_(std::move(shared)), seen_(seen) {}  // caller counted it

  std::shared_ptr<detail::WatchShared<T>> shared_;
  std::uint64_t seen_;
};

template <class T>
class WatchSender {
 public:
  WatchSender(const WatchSender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  WatchSender(WatchSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  // The last sender gone wakes every waiting receiver with false.
  ~WatchSender() {
    if (!shared_) return;
    std::unique_lock lock(shared_->mutex);
    if (--shared_->senders != 0) return;
    auto woken = shared_->waiters.take_all();
    lock.unlock();
    for (auto& w : woken) w.complete(boost::system::error_code{}, false);
  }

  // Replaces the value and wakes every waiting receiver, whether or not the value differs.
  void send(T value) {
    std::unique_lock lock(shared_->mutex);
    shared_->value = std::move(value);
    ++shared_->version;
    auto woken = shared_->take_changed();
    lock.unlock();
    for (auto& w : woken) w.complete(boost::system::error_code{}, true);
  }

  // Runs `modify(T&)` on the value under the watch's lock; only when it returns true is the
  // version advanced and are receivers woken. Returns what `modify` returned.
  template <class F>
  bool send_if_modified(F&& modify) {
    std::unique_lock lock(shared_->mutex);
    if (!std::forward<F>(modify)(shared_->value)) return false;
    ++shared_->version;
    auto woken = shared_->take_changed();
    lock.unlock();
    for (auto& w : woken) w.complete(boost::system::error_code{}, true);
    return true;
  }

  T current() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

  // A new receiver that has seen the current version.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(shared_->mutex);
    ++shared_->receivers;
    return WatchReceiver<T>(shared_, shared_->version);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers;
  }

 private:
  friend std::pair<WatchSender<T>, WatchReceiver<T>> make_watch<T>(T initial);
  explicit WatchSender(std::shared_ptr<detail::WatchShared<T>> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<detail::WatchShared<T>> shared_;
};

// A watch holding `initial` at version 0, with one sender and one receiver.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto shared = std::make_shared<detail::WatchShared<T>>(std::move(initial));
  shared->senders = 1;
  shared->receivers = 1;
  WatchReceiver<T> rx(shared, 0);
  return {WatchSender<T>(std::move(shared)), std::move(rx)};
}

}  // namespace orvane::core::async
