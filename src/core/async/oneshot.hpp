#pragma once
// One-shot reply: a single value from one sender to one receiver.
//
//   auto [reply_tx, reply_rx] = make_oneshot<bool>();
//   reply_tx.send(true);                                  // once; false when nobody can receive it
//   std::optional<bool> answer = co_await reply_rx.receive();   // none: dropped without sending
//
// Both ends are move-only. The receiver gets the value once; a later receive, or a receive after
// the sender was dropped without sending, yields none. Dropping the receiver discards a value it
// never took, and `send` reports false from then on. Cancelling a parked receive completes it with
// `operation_aborted`; a value sent afterwards waits for the next receive.

#include "core/async/waiters.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace orvane::core::async {

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot();

namespace detail {

template <class T>
struct OneshotShared {
  using Waiters = WaitQueue<std::monostate, boost::system::error_code, std::optional<T>>;

  std::mutex mutex;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped without sending
  bool receiver_gone = false;
  std::uint64_t next_id = 0;
  Waiters waiters;  // at most one: the receiver is move-only

  void cancel_waiter(std::uint64_t id) { waiters.cancel(mutex, id, std::nullopt); }
  void drop_waiter(std::uint64_t id) { waiters.drop(mutex, id); }
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    OneshotSender old(std::move(*this));
    shared_ = std::move(other.shared_);
    return *this;
  }
  ~OneshotSender() { finish(std::nullopt); }

  // Delivers `value`; false (value dropped) when already sent or the receiver is gone.
  bool send(T value) {
    if (!shared_) return false;
    return finish(std::move(value));
  }

  // Whether the receiver is gone (a reply would be dropped).
  bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->receiver_gone;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotShared<T>> shared) : shared_(std::move(shared)) {}

  bool finish(std::optional<T> value) {
    auto shared = std::exchange(shared_, nullptr);
    if (!shared) return false;
    std::unique_lock lock(shared->mutex);
    shared->sender_done = true;
    if (shared->receiver_gone) return false;
    auto waiter = shared->waiters.pop_front();
    const bool delivered = value.has_value();
    if (!waiter) {
      shared->value = std::move(value);
      return delivered;
    }
    lock.unlock();
    waiter->complete({}, std::move(value));  // none: dropped without sending
    return delivered;
  }

  std::shared_ptr<detail::OneshotShared<T>> shared_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    OneshotReceiver old(std::move(*this));
    shared_ = std::move(other.shared_);
    return *this;
  }
  ~OneshotReceiver() {
    if (!shared_) return;
    std::optional<T> discarded;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_gone = true;
    discarded = std::exchange(shared_->value, std::nullopt);
  }

  // The value once it is sent; none when the sender was dropped without sending (or it was
  // already taken). Signature void(error_code, std::optional<T>); the error is
  // `operation_aborted` only when cancelled.
  template <class Token>
  auto async_receive(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::optional<T>)>(
        [shared = shared_](auto handler) {
          std::unique_lock lock(shared->mutex);
          if (shared->value || shared->sender_done) {
            auto value = std::exchange(shared->value, std::nullopt);
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code{}, std::move(value));
            return;
          }
          auto id = shared->next_id++;
          shared->waiters.park(shared, id, std::monostate{}, std::move(handler));
        },
        token);
  }

  asio::awaitable<std::optional<T>> receive() { return async_receive(asio::use_awaitable); }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotShared<T>> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<detail::OneshotShared<T>> shared_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto shared = std::make_shared<detail::OneshotShared<T>>();
  return {OneshotSender<T>(shared), OneshotReceiver<T>(shared)};
}

}  // namespace orvane::core::async
