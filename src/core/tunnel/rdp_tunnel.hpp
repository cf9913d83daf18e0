#pragma once
// The Remote Desktop tunnel: the probe that connects to the PC's own Remote Desktop port, the task
// that carries the byte stream between that connection and the phone's session, and the record
// that closes the tunnel's access entry once every byte of it is accounted for.
//
//   auto connection = co_await rdp_port_probe(port, 3s);     // 127.0.0.1, Nagle off
//   tasks.spawn(ex, rdp_tunnel_task(std::move(*connection), id, frames, inbound, lock,
//                                   std::move(cancel_rx), record, open_mark));
//   cancel_tx.send(cancel_close);                            // or cancel_status_change
//
// The tunnel's frames reach the phone through the session's binary queue, its payloads come from
// the phone through the tunnel's inbound queue (8 payloads). Every wait of the task races the
// cancel signal, and it waits for room instead of dropping, so a slow phone slows the reading
// from the port; no buffer of its own grows on the way.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/async/oneshot.hpp"
#include "core/async/queue.hpp"
#include "core/session/writer.hpp"

namespace orvane::core {

struct ServerState;

// Cancel values sent through the tunnel's one-shot: the phone's rdp_close or the session's end
// (a dropped sender counts the same), and Remote Desktop no longer ready.
inline constexpr std::uint8_t cancel_close = 0;
inline constexpr std::uint8_t cancel_status_change = 1;
using CancelSender = async::OneshotSender<std::uint8_t>;
using CancelReceiver = async::OneshotReceiver<std::uint8_t>;

// Who settled first whether the tunnel opened: each side changes the mark only from `pending`.
namespace open_mark {
inline constexpr std::uint8_t pending = 0;
inline constexpr std::uint8_t opened = 1;        // set by the task before it sends "open"
inline constexpr std::uint8_t closed_first = 2;  // set by the session that closed it before
}  // namespace open_mark
using OpenMark = std::atomic<std::uint8_t>;

using TunnelPayload = std::vector<std::uint8_t>;
using InboundSender = async::QueueSender<TunnelPayload>;
using InboundReceiver = async::QueueReceiver<TunnelPayload>;
inline constexpr std::size_t inbound_queue_capacity = 8;
inline constexpr std::size_t tunnel_read_size = 32'768;
// How long the task still writes what the phone had sent once the phone or the session let go.
inline constexpr std::chrono::seconds tunnel_drain_limit{2};

// Payload bytes of each direction: written to the phone, accepted by the port.
struct TunnelBytes {
  std::atomic<std::uint64_t> to_phone{0};
  std::atomic<std::uint64_t> to_pc{0};
};

// Closes the tunnel's entry in the Remote Desktop access log (when `entry_id` is given) with the
// end time and the counts, and publishes RdpTunnelClosed (when the deviceId is known).
void finish_rdp_access(ServerState& server, const std::optional<std::string>& device_id, bool remote,
                       std::uint64_t to_phone, std::uint64_t to_pc, std::optional<std::uint64_t> entry_id);

// One tunnel's shared record: held by the session while it keeps the tunnel, by the tunnel task,
// and by each of the tunnel's messages still queued for the phone. The writer counts a frame's
// payload when it has written it; the last holder to let go finishes the access entry with the
// final counts, so both count bytes actually delivered and the entry is finished once.
class TunnelRecord final : public WriteReceipt {
 public:
  TunnelRecord(std::shared_ptr<ServerState> server, std::optional<std::string> device_id, bool remote,
               std::optional<std::uint64_t> entry_id);
  ~TunnelRecord() override;
  TunnelRecord(const TunnelRecord&) = delete;
  TunnelRecord& operator=(const TunnelRecord&) = delete;

  void written(std::size_t counted) override { bytes.to_phone.fetch_add(counted, std::memory_order_relaxed); }

  TunnelBytes bytes;

 private:
  const std::shared_ptr<ServerState> server_;
  const std::optional<std::string> device_id_;
  const bool remote_;
  const std::optional<std::uint64_t> entry_id_;
};

// The session's tunnel lock, shared with every tunnel task it starts: a task holds it for its
// whole life, so a session pumps one tunnel at a time. A waiter can give up (cancel its wait).
class TunnelLock {
 public:
  struct Key {};
  // Gives the key back when destroyed.
  class Held {
   public:
    explicit Held(async::QueueSender<Key> keys) : keys_(std::move(keys)) {}
    Held(Held&& other) noexcept : keys_(std::exchange(other.keys_, std::nullopt)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (keys_) (void)keys_->try_send(Key{});
    }

   private:
    std::optional<async::QueueSender<Key>> keys_;
  };

  TunnelLock();

  // Completes with the key once the lock is free. Signature void(error_code, std::optional<Key>);
  // the key is taken only by a wait that completes with it: pass it to held().
  template <class Token>
  auto async_lock(Token&& token) {
    return keys_rx_.async_receive(std::forward<Token>(token));
  }
  Held held() const { return Held(keys_tx_); }

 private:
  explicit TunnelLock(std::pair<async::QueueSender<Key>, async::QueueReceiver<Key>> keys);
  async::QueueSender<Key> keys_tx_;
  async::QueueReceiver<Key> keys_rx_;
};

// Connects to 127.0.0.1 at `port` within `timeout` and switches Nagle off; none when refused,
// failed or late (not told apart).
boost::asio::awaitable<std::optional<boost::asio::ip::tcp::socket>> rdp_port_probe(std::uint16_t port,
                                                                                   std::chrono::nanoseconds timeout);

// The phone-to-port direction: each payload written whole, every accepted byte counted (also of a
// write cut short). True once the inbound queue is closed and drained, false on a write error.
boost::asio::awaitable<bool> rdp_write_loop(InboundReceiver& inbound, boost::asio::ip::tcp::socket& port,
                                            TunnelBytes& bytes);

// The tunnel task: waits for the lock and for room, settles `open_mark`, sends "open", then carries
// both directions until the first end; tells the phone "closed" unless the phone or the session
// ended it. The connection is closed and the lock given back when it returns.
boost::asio::awaitable<void> rdp_tunnel_task(boost::asio::ip::tcp::socket connection, std::uint64_t id,
                                             BinarySender frames, InboundReceiver inbound, TunnelLock lock,
                                             CancelReceiver cancel, std::shared_ptr<TunnelRecord> record,
                                             std::shared_ptr<OpenMark> mark);

}  // namespace orvane::core
