#include "core/tunnel/rdp_tunnel.hpp"

#include <random>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/select.hpp"
#include "core/async/task.hpp"
#include "core/net/net.hpp"
#include "core/server/server_state.hpp"
#include "proto/frames.hpp"
#include "proto/message.hpp"

namespace orvane::core {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string open_text(std::uint64_t id) {
  return proto::encode_message(proto::RdpState{id, proto::TunnelState::Open, std::nullopt});
}
std::string closed_text() {
  return proto::encode_message(proto::RdpState{std::nullopt, proto::TunnelState::Closed, std::nullopt});
}

// The port-to-phone direction: one frame per read, each queued waiting for room. Ends at the end
// of the stream, on a read error or when the frame queue closed.
asio::awaitable<void> port_to_phone(tcp::socket& port, BinarySender& frames, std::shared_ptr<TunnelRecord> record) {
  std::vector<std::uint8_t> buffer(tunnel_read_size);
  for (;;) {
    auto [error, n] = co_await port.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (error || n == 0) co_return;
    auto frame = proto::build_tunnel_frame({buffer.data(), n});
    auto sent = co_await frames.send(WireMessage::frame(std::move(frame), n, record));
    if (!sent) co_return;
  }
}

// Receives the cancel value unless it came already; a dropped sender counts as cancel_close.
struct CancelState {
  std::optional<std::uint8_t> value;

  bool received() const { return value.has_value(); }
  void take(const std::optional<std::uint8_t>& got) { value = got.value_or(cancel_close); }
};

}  // namespace

void finish_rdp_access(ServerState& server, const std::optional<std::string>& device_id, bool remote,
                       std::uint64_t to_phone, std::uint64_t to_pc, std::optional<std::uint64_t> entry_id) {
  if (entry_id && server.rdp_log) (void)server.rdp_log->close_entry(*entry_id, server.clock(), to_phone, to_pc);
  if (!device_id) return;
  publish_event(server, RdpTunnelClosed{*device_id, paired_phone_name(server, *device_id), to_phone, to_pc, remote});
}

TunnelRecord::TunnelRecord(std::shared_ptr<ServerState> server, std::optional<std::string> device_id, bool remote,
                           std::optional<std::uint64_t> entry_id)
    : server_(std::move(server)), device_id_(std::move(device_id)), remote_(remote), entry_id_(entry_id) {}

TunnelRecord::~TunnelRecord() {
  if (!server_) return;
  finish_rdp_access(*server_, device_id_, remote_, bytes.to_phone.load(), bytes.to_pc.load(), entry_id_);
}

TunnelLock::TunnelLock() : TunnelLock(async::make_queue<Key>(1)) {}

TunnelLock::TunnelLock(std::pair<async::QueueSender<Key>, async::QueueReceiver<Key>> keys)
    : keys_tx_(std::move(keys.first)), keys_rx_(std::move(keys.second)) {
  (void)keys_tx_.try_send(Key{});
}

asio::awaitable<std::optional<tcp::socket>> rdp_port_probe(std::uint16_t port, std::chrono::nanoseconds timeout) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  asio::steady_timer timer(executor);
  const auto now = std::chrono::steady_clock::now();
  // No deadline when now + timeout does not fit.
  const bool bounded = timeout < std::chrono::steady_clock::time_point::max() - now;
  if (bounded) timer.expires_at(now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto ready = co_await async::select(socket.async_connect(endpoint, asio::deferred),
                                      async::only_if(bounded, timer.async_wait(asio::deferred)));
  if (!ready.completed<0>() || std::get<0>(ready.get<0>())) co_return std::nullopt;
  set_nodelay(socket);
  co_return std::optional<tcp::socket>(std::move(socket));
}

asio::awaitable<bool> rdp_write_loop(InboundReceiver& inbound, tcp::socket& port, TunnelBytes& bytes) {
  for (;;) {
    auto payload = co_await inbound.receive();
    if (!payload) co_return true;
    std::size_t done = 0;
    while (done < payload->size()) {
      auto [error, n] = co_await port.async_write_some(asio::buffer(payload->data() + done, payload->size() - done),
                                                       asio::as_tuple(asio::use_awaitable));
      // What the port took counts, also from a write that was then cut short.
      bytes.to_pc.fetch_add(n, std::memory_order_relaxed);
      done += n;
      if (error == asio::error::interrupted || error == asio::error::try_again) continue;
      if (error || n == 0) co_return false;
    }
  }
}

asio::awaitable<void> rdp_tunnel_task(tcp::socket connection, std::uint64_t id, BinarySender frames,
                                      InboundReceiver inbound, TunnelLock lock, CancelReceiver cancel_rx,
                                      std::shared_ptr<TunnelRecord> record, std::shared_ptr<OpenMark> mark) {
  CancelState cancel;

  // 1. The session's lock, racing the cancel.
  std::optional<TunnelLock::Held> held;
  {
    auto ready = co_await async::select(lock.async_lock(asio::deferred), cancel_rx.async_receive(asio::deferred));
    if (ready.completed<0>() && std::get<1>(ready.get<0>())) held.emplace(lock.held());
    if (ready.completed<1>()) co_return;
    if (!held) co_return;
  }

  // 2. Room for the open message, racing the cancel; only tunnel tasks fill this queue and the
  // lock lets one in at a time, so the room stays until it is used.
  {
    auto ready =
        co_await async::select(frames.async_wait_room(asio::deferred), cancel_rx.async_receive(asio::deferred));
    if (ready.completed<1>()) co_return;
    if (!std::get<1>(ready.get<0>())) co_return;  // the session is gone
  }

  // 3. Opened, unless the session closed the tunnel first.
  std::uint8_t expected = open_mark::pending;
  if (!mark->compare_exchange_strong(expected, open_mark::opened)) co_return;

  // 4. "open" into the room found above.
  if (!frames.try_send(WireMessage::text(open_text(id), record))) co_return;

  // 5, 6. Both directions, and the cancel signal.
  const auto executor = co_await asio::this_coro::executor;
  auto reading = async::spawn(executor, port_to_phone(connection, frames, record));
  auto writing = async::spawn(executor, rdp_write_loop(inbound, connection, record->bytes));

  enum class First { reading, writing, cancel };
  First first = First::cancel;
  {
    auto ready = co_await async::select(reading.async_join(asio::deferred), writing.async_join(asio::deferred),
                                        cancel_rx.async_receive(asio::deferred));
    if (ready.completed<2>()) cancel.take(std::get<1>(ready.get<2>()));
    std::minstd_rand rotation(std::random_device{}());
    bool decided = false;
    ready.visit_completed(rotation() % 3, [&](auto index) {
      if (decided) return;
      decided = true;
      first = index == 0 ? First::reading : index == 1 ? First::writing : First::cancel;
    });
  }

  // 7. The first event decides the end.
  bool send_closed = false;
  switch (first) {
    case First::reading:
      send_closed = true;
      writing.abort();
      break;
    case First::writing: {
      reading.abort();
      const auto wrote = co_await writing.join();
      if (!wrote || !*wrote) {
        send_closed = true;  // a write error
        break;
      }
      // The inbound queue ended: the port is read no more; the cancel tells whether to report.
      if (!cancel.received()) cancel.take(co_await cancel_rx.receive());
      send_closed = *cancel.value == cancel_status_change;
      break;
    }
    case First::cancel:
      reading.abort();
      if (*cancel.value == cancel_status_change) {
        send_closed = true;
        writing.abort();
      } else if (!co_await writing.join_for(tunnel_drain_limit)) {
        // What the phone had sent goes into the port for at most the drain limit.
        writing.abort();
      }
      break;
  }
  (void)co_await reading.join();
  (void)co_await writing.join();

  // 8. "closed", waiting for room; a closed queue drops it, and so does a cancel value 0 meanwhile.
  if (send_closed) {
    auto message = WireMessage::text(closed_text(), record);
    if (cancel.received()) {
      (void)co_await frames.send(std::move(message));
    } else {
      auto ready = co_await async::select(frames.async_send(std::move(message), asio::deferred),
                                          cancel_rx.async_receive(asio::deferred));
      if (ready.completed<1>()) {
        cancel.take(std::get<1>(ready.get<1>()));
        auto& [error, sent] = ready.get<0>();
        if (!sent && sent.error().reason == async::SendError::cancelled && *cancel.value == cancel_status_change) {
          (void)co_await frames.send(std::move(sent.error().item));
        }
      }
    }
  }
  // 9. The connection closes, the lock is given back and the record let go as the frame ends.
  boost::system::error_code ignored;
  connection.shutdown(tcp::socket::shutdown_both, ignored);
  connection.close(ignored);
}

}  // namespace orvane::core
