#include "core/session/writer.hpp"

#include <optional>

#include <boost/asio/deferred.hpp>

#include "core/async/select.hpp"

namespace orvane::core {
namespace asio = boost::asio;

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::pair<SessionSenders, WriterInputs> make_writer_inputs() {
  auto [text_tx, text_rx] = async::make_queue<std::string>(text_queue_capacity);
  auto [slot_tx, slot_rx] = async::make_watch<ViewFrame>(nullptr);
  auto [binary_tx, binary_rx] = async::make_queue<WireMessage>(binary_queue_capacity);
  return {SessionSenders{std::move(text_tx), std::move(slot_tx), std::move(binary_tx)},
          WriterInputs{std::move(text_rx), std::move(slot_rx), std::move(binary_rx)}};
}

void queue_message(TextSender& text_queue, const proto::Message& message) {
  (void)text_queue.try_send(proto::encode_message(message));
}

bool queue_owned_message(TextSender& text_queue, proto::Message message) {
  return !text_queue.try_send(proto::encode_message(message)).has_value();
}

bool store_view_frame(SessionSenders& senders, ViewFrame frame) {
  // The writer holds the only receiver; without it nobody would ever write the frame.
  if (senders.latest_frame_slot.receiver_count() == 0) return false;
  senders.latest_frame_slot.send(std::move(frame));
  return true;
}

void clear_view_frame(SessionSenders& senders) { senders.latest_frame_slot.send(nullptr); }

asio::awaitable<void> session_writer_loop(MessageSink& sink, WriterInputs inputs) {
  auto& texts = inputs.text_queue;
  auto& slot = inputs.latest_frame_slot;
  auto& binaries = inputs.binary_queue;
  bool binary_open = true;
  bool slot_open = true;
  // Items a wait took out of their queue: served in the same order as queued ones, first the
  // text, and a held binary item still only after every text.
  std::optional<std::string> held_text;
  std::optional<WireMessage> held_binary;
  bool slot_changed = false;

  for (;;) {
    // 1. The session's texts, then the end of the text queue.
    std::optional<std::string> text = std::exchange(held_text, std::nullopt);
    if (!text) {
      auto next = texts.try_receive();
      if (next) {
        text = std::move(*next);
      } else if (next.error() == async::ReceiveError::closed) {
        co_await sink.close_connection();
        co_return;
      }
    }
    if (text) {
      if (!co_await sink.write_message(false, as_bytes(*text))) co_return;
      continue;
    }

    // 2. The tunnel's messages.
    if (!held_binary && binary_open) {
      auto next = binaries.try_receive();
      if (next) {
        held_binary = std::move(*next);
      } else if (next.error() == async::ReceiveError::closed) {
        binary_open = false;
      }
    }
    if (held_binary) {
      WireMessage item = std::move(*held_binary);
      held_binary.reset();
      if (!co_await sink.write_message(item.binary, item.bytes)) co_return;
      if (item.receipt) item.receipt->written(item.counted);
      continue;
    }

    // 3. The newest frame; several stores since the last look count as one change.
    if (slot_open && (slot_changed || slot.has_changed())) {
      slot_changed = false;
      const ViewFrame frame = slot.borrow_and_update();
      if (frame && !co_await sink.write_message(true, frame->bytes())) co_return;
      continue;
    }
    if (slot_open && slot.closed() && !slot.has_changed()) slot_open = false;

    // Nothing ready: wait for any input, then serve in the order above.
    auto ready = co_await async::select(texts.async_receive(asio::deferred),
                                        async::only_if(binary_open, binaries.async_receive(asio::deferred)),
                                        async::only_if(slot_open, slot.async_changed(asio::deferred)));
    if (ready.completed<0>()) {
      auto& [ec, item] = ready.get<0>();
      if (item) {
        held_text = std::move(*item);
      } else {
        // Closed and drained: nothing can be queued before the end any more.
        co_await sink.close_connection();
        co_return;
      }
    }
    if (ready.completed<1>()) {
      auto& [ec, item] = ready.get<1>();
      if (item) {
        held_binary = std::move(*item);
      } else {
        binary_open = false;
      }
    }
    if (ready.completed<2>()) {
      auto& [ec, changed] = ready.get<2>();
      if (changed) {
        slot_changed = true;
      } else {
        slot_open = false;
      }
    }
  }
}

}  // namespace orvane::core
