#pragma once
// Broadcast: every receiver gets every value sent after it subscribed, kept in a bounded ring.
//
//   auto [tx, rx] = make_broadcast<Event>(64);
//   tx.send(e);                                   // never waits; returns the receivers it reached
//   auto r = co_await rx.receive();               // Event, Lagged{n} or Closed
//
// Senders and receivers are copyable handles; each copy counts. `send` stores the value in the
// ring, dropping the oldest when the ring is full, and wakes every waiting receiver; with no
// receiver it drops the value and returns 0. A receiver that fell more than the capacity behind
// is told `Lagged{n}` (n values it lost) once and then continues from the oldest kept value.
// `Closed` comes once every sender is gone and this receiver has taken everything it could.
// A copy of a receiver continues from the copy's position; `subscribe()` starts after the newest.
// Cancelling a parked receive completes it with `operation_aborted` and takes nothing.

#include "core/async/waiters.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace orvane::core::async {

// The receiver fell behind: `missed` values were dropped from the ring before it took them.
struct Lagged {
  std::uint64_t missed;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};

// Every sender is gone and nothing is left for this receiver.
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};

template <class T>
using Received = std::variant<T, Lagged, Closed>;

template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast(std::size_t capacity);

namespace detail {

template <class T>
struct BroadcastShared {
  // Each waiter holds its receiver's next position, advanced when it is handed a value.
  using Waiters = WaitQueue<std::uint64_t*, boost::system::error_code, Received<T>>;

  explicit BroadcastShared(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> ring;
  std::uint64_t head = 0;  // position of ring.front(); the next value sent gets head + ring.size()
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::uint64_t next_id = 0;
  Waiters waiters;  // parked only when caught up (next == tail)

  std::uint64_t tail() const { return head + ring.size(); }

  // With the lock held: the next thing for a receiver at `next`, or none when it must wait.
  std::optional<Received<T>> take(std::uint64_t& next) {
    if (next < head) {
      Lagged lagged{head - next};
      next = head;
      return Received<T>(lagged);
    }
    if (next < tail()) return Received<T>(std::in_place_index<0>, ring[static_cast<std::size_t>(next++ - head)]);
    if (senders == 0) return Received<T>(Closed{});
    return std::nullopt;
  }

  void cancel_waiter(std::uint64_t id) { waiters.cancel(mutex, id, Received<T>(Closed{})); }
  void drop_waiter(std::uint64_t id) { waiters.drop(mutex, id); }
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(const BroadcastReceiver& other) : shared_(other.shared_), next_(other.next_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->receivers;
    }
  }
  BroadcastReceiver(BroadcastReceiver&& other) noexcept : shared_(std::move(other.shared_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver other) noexcept {
    std::swap(shared_, other.shared_);
    std::swap(next_, other.next_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (!shared_) return;
    std::deque<T> dropped;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->receivers == 0) {  // nobody can read the kept values any more
      shared_->head = shared_->tail();
      dropped = std::exchange(shared_->ring, {});
    }
  }

  // The next value, `Lagged` or `Closed`, waiting when there is nothing yet.
  // Signature void(error_code, Received<T>); the error is `operation_aborted` only when cancelled.
  template <class Token>
  auto async_receive(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, Received<T>)>(
        [this](auto handler) {
          std::unique_lock lock(shared_->mutex);
          if (auto r = shared_->take(next_)) {
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code{}, std::move(*r));
            return;
          }
          auto id = shared_->next_id++;
          shared_->waiters.park(shared_, id, &next_, std::move(handler));
        },
        token);
  }

  asio::awaitable<Received<T>> receive() { return async_receive(asio::use_awaitable); }

 private:
  friend class BroadcastSender<T>;
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast<T>(std::size_t capacity);
  BroadcastReceiver(std::shared_ptr<detail::BroadcastShared<T>> shared, std::uint64_t next)
      : shared_(std::move(shared)), next_(next) {}  // caller counted it

  std::shared_ptr<detail::BroadcastShared<T>> shared_;
  std::uint64_t next_;
};

template <class T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  BroadcastSender(BroadcastSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  // The last sender gone tells every waiting (caught-up) receiver `Closed`.
  ~BroadcastSender() {
    if (!shared_) return;
    std::unique_lock lock(shared_->mutex);
    if (--shared_->senders != 0) return;
    auto woken = shared_->waiters.take_all();
    lock.unlock();
    for (auto& w : woken) w.complete(boost::system::error_code{}, Received<T>(Closed{}));
  }

  // Stores `value` for every receiver and wakes the waiting ones; never waits.
  // Returns the number of receivers; 0 means the value was dropped.
  std::size_t send(T value) {
    std::unique_lock lock(shared_->mutex);
    const std::size_t receivers = shared_->receivers;
    if (receivers == 0) return 0;
    std::deque<T> overwritten;
    if (shared_->ring.size() == shared_->capacity) {
      overwritten.push_back(std::move(shared_->ring.front()));  // destroyed after unlocking
      shared_->ring.pop_front();
      ++shared_->head;
    }
    shared_->ring.push_back(std::move(value));
    auto woken = shared_->waiters.take_all();
    std::list<Received<T>> values;
    for (auto& w : woken) values.push_back(*shared_->take(*w.payload));
    lock.unlock();
    auto v = values.begin();
    for (auto& w : woken) w.complete(boost::system::error_code{}, std::move(*v++));
    return receivers;
  }

  // A new receiver that gets the values sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(shared_->mutex);
    ++shared_->receivers;
    return BroadcastReceiver<T>(shared_, shared_->tail());
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers;
  }

 private:
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast<T>(std::size_t capacity);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastShared<T>> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<detail::BroadcastShared<T>> shared_;
};

// A broadcast keeping the newest `capacity` values (at least 1), with one sender and one receiver.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast(std::size_t capacity) {
  auto shared = std::make_shared<detail::BroadcastShared<T>>(capacity);
  shared->senders = 1;
  shared->receivers = 1;
  BroadcastReceiver<T> rx(shared, 0);
  return {BroadcastSender<T>(std::move(shared)), std::move(rx)};
}

}  // namespace orvane::core::async
