#pragma once
// Bounded first-in-first-out queue between tasks, with "drain then close".
//
//   auto [tx, rx] = make_queue<std::string>(256);
//   tx.try_send("a");                   // never waits: rejected (item handed back) when full or closed
//   co_await tx.send("b");              // waits for room; rejected when the queue closes meanwhile
//   while (auto item = co_await rx.receive()) use(*item);   // none once closed AND empty
//
// Ownership: both ends are copyable handles and every copy counts. The queue closes when the last
// sender is dropped, when any end calls `close()`, or when the last receiver is dropped. Closing
// refuses further sends and fails parked senders (their items handed back), but receivers still
// get every item already queued before they see the end; only when the last receiver is gone are
// queued items discarded, since nobody can take them any more.
//
// Cancellation (the handler's cancellation slot) of a parked receive completes it with
// `operation_aborted` and takes nothing from the queue; an item is consumed only by a receive that
// completes with it. A cancelled parked send completes with `operation_aborted` and hands its item
// back (`SendError::cancelled`), so a send racing other waits loses nothing either.
//
// A sender that must settle something before its item goes in (the one producer of a queue) can
// wait for room first: `async_wait_room` completes once the queue has room or has closed, and
// takes nothing; a cancelled wait completes with `operation_aborted`.

#include "core/async/waiters.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace orvane::core::async {

// Capacity of a queue that never reports full (the session's control channel).
inline constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

enum class SendError { full, closed, cancelled };
enum class ReceiveError { empty, closed };

// A send that did not happen, with the item it carried.
template <class T>
struct Rejected {
  SendError reason;
  T item;
};

template <class T>
using SendResult = std::expected<void, Rejected<T>>;

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(std::size_t capacity);

namespace detail {

template <class T>
struct QueueShared {
  using ReceiveWaiters = WaitQueue<std::monostate, boost::system::error_code, std::optional<T>>;
  using SendWaiters = WaitQueue<T, boost::system::error_code, SendResult<T>>;
  using RoomWaiters = WaitQueue<std::monostate, boost::system::error_code, bool>;

  explicit QueueShared(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> items;
  bool closed = false;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::uint64_t next_id = 0;
  ReceiveWaiters receive_waiters;  // parked only while `items` is empty
  SendWaiters send_waiters;        // parked only while `items` is full
  RoomWaiters room_waiters;        // parked only while `items` is full

  // With the lock held, after an item left the buffer and no parked sender took its place.
  std::list<typename RoomWaiters::Entry> take_room_waiters() {
    return items.size() < capacity ? room_waiters.take_all() : std::list<typename RoomWaiters::Entry>{};
  }
  static void finish_room(std::list<typename RoomWaiters::Entry>& waiters, bool open) {
    for (auto& w : waiters) w.complete({}, open);
  }

  // With the lock held, after an item left the buffer: moves the first parked sender's item in.
  std::optional<typename SendWaiters::Entry> refill() {
    auto sender = send_waiters.pop_front();
    if (sender) items.push_back(std::move(sender->payload));
    return sender;
  }

  // Closes for sending. Returns what to complete (or destroy) after unlocking.
  struct Closing {
    std::list<typename SendWaiters::Entry> senders;
    std::list<typename ReceiveWaiters::Entry> receivers;
    std::list<typename RoomWaiters::Entry> room;
    std::deque<T> discarded;
    void finish() {
      for (auto& s : senders) s.complete({}, std::unexpected(Rejected<T>{SendError::closed, std::move(s.payload)}));
      for (auto& r : receivers) r.complete({}, std::nullopt);
      finish_room(room, false);
    }
  };
  Closing close_locked(bool discard_items) {
    closed = true;
    Closing c;
    c.senders = send_waiters.take_all();
    c.room = room_waiters.take_all();
    if (discard_items) c.discarded = std::exchange(items, {});
    if (items.empty()) c.receivers = receive_waiters.take_all();
    return c;
  }

  void close(bool discard_items) {
    std::unique_lock lock(mutex);
    auto c = close_locked(discard_items);
    lock.unlock();
    c.finish();
  }

  void cancel_waiter(std::uint64_t id) {
    std::unique_lock lock(mutex);
    if (auto r = receive_waiters.take(id)) {
      lock.unlock();
      r->complete(asio::error::operation_aborted, std::nullopt);
    } else if (auto s = send_waiters.take(id)) {
      lock.unlock();
      s->complete(asio::error::operation_aborted,
                  std::unexpected(Rejected<T>{SendError::cancelled, std::move(s->payload)}));
    } else if (auto w = room_waiters.take(id)) {
      lock.unlock();
      w->complete(asio::error::operation_aborted, false);
    }
  }

  void drop_waiter(std::uint64_t id) {
    std::unique_lock lock(mutex);
    auto r = receive_waiters.take(id);
    auto s = send_waiters.take(id);
    auto w = room_waiters.take(id);
    lock.unlock();
  }
};

}  // namespace detail

template <class T>
class QueueSender {
 public:
  QueueSender(const QueueSender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  QueueSender(QueueSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  // The last sender gone closes the queue; receivers drain what it holds, then see the end.
  ~QueueSender() {
    if (!shared_) return;
    std::unique_lock lock(shared_->mutex);
    if (--shared_->senders != 0) return;
    auto c = shared_->close_locked(false);
    lock.unlock();
    c.finish();
  }

  // Queues `item` without waiting; hands it back when the queue is full or closed.
  SendResult<T> try_send(T item) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->closed) return std::unexpected(Rejected<T>{SendError::closed, std::move(item)});
    if (auto receiver = shared_->receive_waiters.pop_front()) {
      lock.unlock();
      receiver->complete({}, std::move(item));
      return {};
    }
    if (shared_->items.size() >= shared_->capacity)
      return std::unexpected(Rejected<T>{SendError::full, std::move(item)});
    shared_->items.push_back(std::move(item));
    return {};
  }

  // Queues `item`, waiting for room. Signature void(error_code, SendResult<T>): the error is
  // `operation_aborted` only when cancelled; a closed queue is a rejected result.
  template <class Token>
  auto async_send(T item, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, SendResult<T>)>(
        [shared = shared_](auto handler, T item) {
          std::unique_lock lock(shared->mutex);
          if (shared->closed) {
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code{},
                                 SendResult<T>(std::unexpected(Rejected<T>{SendError::closed, std::move(item)})));
            return;
          }
          if (auto receiver = shared->receive_waiters.pop_front()) {
            lock.unlock();
            receiver->complete({}, std::move(item));
            detail::complete_now(std::move(handler), boost::system::error_code{}, SendResult<T>{});
            return;
          }
          if (shared->items.size() < shared->capacity) {
            shared->items.push_back(std::move(item));
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code{}, SendResult<T>{});
            return;
          }
          auto id = shared->next_id++;
          shared->send_waiters.park(shared, id, std::move(item), std::move(handler));
        },
        token, std::move(item));
  }

  asio::awaitable<SendResult<T>> send(T item) { return async_send(std::move(item), asio::use_awaitable); }

  // Completes once the queue has room for an item (true) or is closed (false); reserves nothing.
  // Signature void(error_code, bool); the error is `operation_aborted` only when cancelled.
  template <class Token>
  auto async_wait_room(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, bool)>(
        [shared = shared_](auto handler) {
          std::unique_lock lock(shared->mutex);
          if (shared->closed || shared->items.size() < shared->capacity) {
            const bool open = !shared->closed;
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code{}, open);
            return;
          }
          auto id = shared->next_id++;
          shared->room_waiters.park(shared, id, std::monostate{}, std::move(handler));
        },
        token);
  }

  // Refuses further sends; queued items stay receivable.
  void close() { shared_->close(false); }

  bool is_closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
  }

 private:
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_queue<T>(std::size_t capacity);
  explicit QueueSender(std::shared_ptr<detail::QueueShared<T>> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<detail::QueueShared<T>> shared_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver(const QueueReceiver& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->receivers;
    }
  }
  QueueReceiver(QueueReceiver&& other) noexcept : shared_(std::move(other.shared_)) {}
  QueueReceiver& operator=(QueueReceiver other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  // The last receiver gone closes the queue and discards what it still holds.
  ~QueueReceiver() {
    if (!shared_) return;
    std::unique_lock lock(shared_->mutex);
    if (--shared_->receivers != 0) return;
    auto c = shared_->close_locked(true);
    lock.unlock();
    c.finish();
  }

  // The oldest item without waiting; `empty` when none is queued yet, `closed` when closed and drained.
  std::expected<T, ReceiveError> try_receive() {
    std::unique_lock lock(shared_->mutex);
    if (shared_->items.empty())
      return std::unexpected(shared_->closed ? ReceiveError::closed : ReceiveError::empty);
    T item = std::move(shared_->items.front());
    shared_->items.pop_front();
    auto sender = shared_->refill();
    auto room = sender ? decltype(shared_->take_room_waiters()){} : shared_->take_room_waiters();
    lock.unlock();
    if (sender) sender->complete({}, SendResult<T>{});
    detail::QueueShared<T>::finish_room(room, true);
    return item;
  }

  // The oldest item, waiting for one; none when the queue is closed and drained.
  // Signature void(error_code, std::optional<T>); the error is `operation_aborted` only when cancelled.
  template <class Token>
  auto async_receive(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::optional<T>)>(
        [shared = shared_](auto handler) {
          std::unique_lock lock(shared->mutex);
          if (!shared->items.empty()) {
            std::optional<T> item(std::move(shared->items.front()));
            shared->items.pop_front();
            auto sender = shared->refill();
            auto room = sender ? decltype(shared->take_room_waiters()){} : shared->take_room_waiters();
            lock.unlock();
            if (sender) sender->complete({}, SendResult<T>{});
            detail::QueueShared<T>::finish_room(room, true);
            detail::complete_now(std::move(handler), boost::system::error_code{}, std::move(item));
            return;
          }
          if (shared->closed) {
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code{}, std::optional<T>{});
            return;
          }
          auto id = shared->next_id++;
          shared->receive_waiters.park(shared, id, std::monostate{}, std::move(handler));
        },
        token);
  }

  asio::awaitable<std::optional<T>> receive() { return async_receive(asio::use_awaitable); }

  // Refuses further sends; what is queued can still be received.
  void close() { shared_->close(false); }

  std::size_t size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->items.size();
  }

 private:
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_queue<T>(std::size_t capacity);
  explicit QueueReceiver(std::shared_ptr<detail::QueueShared<T>> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<detail::QueueShared<T>> shared_;
};

// A queue holding at most `capacity` items (at least 1; `unbounded` for no limit), with one
// sender and one receiver.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(std::size_t capacity) {
  auto shared = std::make_shared<detail::QueueShared<T>>(capacity);
  shared->senders = 1;
  shared->receivers = 1;
  QueueReceiver<T> rx(shared);
  return {QueueSender<T>(std::move(shared)), std::move(rx)};
}

}  // namespace orvane::core::async
