#pragma once
// The session's way out: everything the PC sends to a phone goes through three inputs to one
// writer task, the only code that writes to the session's WebSocket.
//
//   auto [senders, inputs] = make_writer_inputs();
//   auto writer = async::spawn(ex, session_writer_loop(connection, std::move(inputs)));
//   if (queue_owned_message(senders.text_queue, proto::Pong{id})) end_session();   // never waits
//   store_view_frame(senders, std::move(frame));   // replaces a frame not yet written
//   senders = {};    // the writer writes the queued texts, sends the close frame and ends
//
// The writer takes, in fixed priority, the text queue (256 session messages), then the binary
// queue (8 messages of the Remote Desktop tunnel, which waits for room), then the newest frame of
// the latest-frame slot; each is written and flushed on its own before anything else is taken.
// So replies overtake tunnel data and frames, and a slow link drops intermediate frames instead of
// building up delay. The end of the text queue (the session dropped its sender) closes the
// connection: a close frame without a status code; binary items and a frame still waiting are not
// written. A failed write ends the writer at once: its inputs close, the session's next try-send
// fails and the session ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/queue.hpp"
#include "core/async/watch.hpp"
#include "core/view/view_frame.hpp"
#include "proto/message.hpp"

namespace orvane::core {

inline constexpr std::size_t text_queue_capacity = 256;
inline constexpr std::size_t binary_queue_capacity = 8;

// Told by the writer when the message it rides with has been written to the phone. A tunnel
// keeps its byte counts behind one; as every queued message holds it, the tunnel also learns when
// the last of them was written or dropped.
class WriteReceipt {
 public:
  virtual ~WriteReceipt() = default;
  virtual void written(std::size_t counted) = 0;
};

// One whole WebSocket message as queued by the tunnel: its "OVR1" frames are binary, its
// rdp_state notices text.
struct WireMessage {
  bool binary = true;
  std::vector<std::uint8_t> bytes;
  // What the receipt is told once the message is written (a frame's payload bytes).
  std::size_t counted = 0;
  std::shared_ptr<WriteReceipt> receipt;

  static WireMessage text(std::string_view text, std::shared_ptr<WriteReceipt> receipt = {}) {
    return {false, {text.begin(), text.end()}, 0, std::move(receipt)};
  }
  static WireMessage frame(std::vector<std::uint8_t> bytes, std::size_t counted = 0,
                           std::shared_ptr<WriteReceipt> receipt = {}) {
    return {true, std::move(bytes), counted, std::move(receipt)};
  }
  friend bool operator==(const WireMessage&, const WireMessage&) = default;
};

using TextSender = async::QueueSender<std::string>;
using BinarySender = async::QueueSender<WireMessage>;

// The session's three sending ends, kept for the session's whole life. Dropping the record closes
// all three inputs from the session's side at once.
struct SessionSenders {
  TextSender text_queue;
  // Empty (null) or the newest frame ("OVV1" header and JPEG picture), shared read-only: the
  // writer keeps its reference while it writes, so the session can store the next one meanwhile.
  async::WatchSender<ViewFrame> latest_frame_slot;
  // Handed to the tunnel task; the session itself puts nothing in.
  BinarySender binary_queue;
};

// The writer's receiving ends.
struct WriterInputs {
  async::QueueReceiver<std::string> text_queue;
  async::WatchReceiver<ViewFrame> latest_frame_slot;
  async::QueueReceiver<WireMessage> binary_queue;
};

// The three inputs in their order: text queue (256), latest-frame slot (empty), binary queue (8).
std::pair<SessionSenders, WriterInputs> make_writer_inputs();

// Encodes `message` and queues it without waiting; dropped silently when the queue is full or the
// writer is gone. For the last message before the session ends (bye, pair_denied "timeout",
// error "too_large").
void queue_message(TextSender& text_queue, const proto::Message& message);

// The same, reporting failure: true when the message could NOT be queued (queue full or closed),
// false when it was. The session ends when a reply or notice cannot be queued.
[[nodiscard]] bool queue_owned_message(TextSender& text_queue, proto::Message message);

// Makes `frame` the slot's value, replacing a frame not yet written, and wakes the writer; false
// (frame discarded) when the writer is gone, upon which the session ends.
[[nodiscard]] bool store_view_frame(SessionSenders& senders, ViewFrame frame);

// Empties the slot: a frame still waiting there is never written.
void clear_view_frame(SessionSenders& senders);

// Where the writer writes: one WebSocket connection (or a fake one in tests).
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Writes one whole message (text or binary) and waits until it is handed to the transport;
  // false when the connection failed.
  virtual boost::asio::awaitable<bool> write_message(bool binary, std::span<const std::uint8_t> bytes) = 0;
  // Sends a close frame without a status code; the outcome does not matter.
  virtual boost::asio::awaitable<void> close_connection() = 0;
};

// The writer task; returns when the text queue has ended (after the close frame) or a write failed.
boost::asio::awaitable<void> session_writer_loop(MessageSink& sink, WriterInputs inputs);

}  // namespace orvane::core
