#pragma once
// The session's holding place for tunnel bytes that the phone sends while the Remote Desktop
// tunnel's input queue is full. At most one payload waits; while it does the session reads nothing
// more from the phone and waits for room instead, so a phone that sends faster than the Remote
// Desktop port takes the data is slowed down rather than losing data.
//
//   outbox.attach(tunnel_input);          // a tunnel opened
//   outbox.push(payload);                 // handed over at once, or kept when the queue is full
//   if (outbox.pending()) ... only_if_with(true, [&] { return outbox.deliver(asio::deferred); })
//   outbox.detach();                      // the tunnel ended or was refused
//
// Used by the session task alone; no lock.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/queue.hpp"

namespace orvane::core {

class Outbox {
 public:
  using Payload = std::vector<std::uint8_t>;
  using Sender = async::QueueSender<Payload>;

  // Offers one phone-to-PC payload: dropped without a tunnel or when its queue is closed; kept as
  // the pending payload (replacing an older one) when the queue is full.
  void push(Payload payload);

  // Connects a new tunnel's input queue; the previous sender is released first (when it was the
  // last one the old tunnel sees its input end) and a pending payload is dropped.
  void attach(Sender sender);

  // Disconnects: the sender is released the same way and a pending payload dropped.
  void detach();

  bool attached() const { return sender_.has_value(); }
  bool pending() const { return pending_.has_value(); }

  // Waits for room in the tunnel's input queue and hands the pending payload over; only while
  // pending(). Signature void(error_code, SendResult<Payload>): pass the result to delivered().
  template <class Token>
  auto deliver(Token&& token) {
    return sender_->async_send(std::exchange(pending_, std::nullopt).value_or(Payload{}), std::forward<Token>(token));
  }

  // The outcome of a deliver(): a wait that was cancelled (another event came first) gives the
  // payload back; one that found the queue closed drops it.
  void delivered(async::SendResult<Payload> result);

 private:
  std::optional<Sender> sender_;
  std::optional<Payload> pending_;
};

}  // namespace orvane::core
