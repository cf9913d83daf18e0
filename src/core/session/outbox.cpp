#include "core/session/outbox.hpp"

namespace orvane::core {

void Outbox::push(Payload payload) {
  if (!sender_) return;
  auto sent = sender_->try_send(std::move(payload));
  if (sent) return;
  if (sent.error().reason == async::SendError::full) pending_ = std::move(sent.error().item);
}

void Outbox::attach(Sender sender) {
  sender_.reset();
  sender_ = std::move(sender);
  pending_.reset();
}

void Outbox::detach() {
  sender_.reset();
  pending_.reset();
}

void Outbox::delivered(async::SendResult<Payload> result) {
  if (result) return;
  // Only a payload taken back from a cancelled wait is still owed to the same tunnel; the
  // session calls this before anything else of the round could detach or re-attach.
  if (result.error().reason == async::SendError::cancelled && sender_) pending_ = std::move(result.error().item);
}

}  // namespace orvane::core
