#include "core/session/tunnel_slot.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/strand.hpp>

#include "core/server/attempt_window.hpp"
#include "core/server/server_state.hpp"

namespace orvane::core {
namespace asio = boost::asio;

namespace {

// The executor below a session's strand, so that the tunnel gets a strand of its own and its
// bytes move beside the session's work rather than after it.
asio::any_io_executor base_of(const asio::any_io_executor& executor) {
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  return executor;
}

// Sends the end of a tunnel task when it goes, however the task ended.
struct EndReport {
  async::QueueSender<TunnelEvent> events;
  std::uint64_t serial;
  EndReport(async::QueueSender<TunnelEvent> e, std::uint64_t s) : events(std::move(e)), serial(s) {}
  EndReport(const EndReport&) = delete;
  EndReport& operator=(const EndReport&) = delete;
  ~EndReport() { (void)events.try_send(TunnelEvent{serial, TunnelEvent::Ended{}}); }
};

}  // namespace

TunnelSlot make_tunnel_slot() {
  auto [sender, receiver] = async::make_queue<TunnelEvent>(async::unbounded);
  TunnelSlot slot{TunnelSlot::Idle{}, TunnelLock{}, 1, std::move(sender), std::move(receiver)};
  return slot;
}

std::optional<proto::TunnelRefusal> check_rdp_open(ServerState& server, TunnelSlot& slot, std::uint64_t id,
                                                   const asio::any_io_executor& executor) {
  {
    std::lock_guard lock(server.rdp_attempts_mutex);
    if (!allow_attempt(server.rdp_attempts, std::chrono::steady_clock::now(), server.config.rdp_attempts)) {
      return proto::TunnelRefusal::TooMany;
    }
  }
  if (!slot.empty()) return proto::TunnelRefusal::Busy;
  const RdpStatus status = server.rdp_status.current();
  switch (status.state) {
    case proto::RdpAvailability::Off: return proto::TunnelRefusal::Off;
    case proto::RdpAvailability::Unsupported: return proto::TunnelRefusal::Unsupported;
    case proto::RdpAvailability::Disabled: return proto::TunnelRefusal::Disabled;
    case proto::RdpAvailability::Ready: break;
  }
  const std::uint64_t serial = slot.next_serial++;
  auto task = async::spawn(executor, [events = slot.events_sender, serial, port = status.port,
                                      timeout = server.config.rdp_probe_timeout]() mutable -> asio::awaitable<void> {
    std::optional<asio::ip::tcp::socket> connection;
    try {
      connection = co_await rdp_port_probe(port, timeout);
    } catch (...) {
      // An aborted or failed probe reports no connection.
    }
    (void)events.try_send(TunnelEvent{serial, TunnelEvent::ProbeDone{std::move(connection)}});
  });
  slot.state = TunnelSlot::Probing{id, serial, std::move(task)};
  return std::nullopt;
}

std::optional<InboundSender> start_rdp_tunnel(ServerState& server, TunnelSlot& slot, std::uint64_t id,
                                              asio::ip::tcp::socket connection, BinarySender frame_sender,
                                              std::shared_ptr<TunnelRecord> record,
                                              const asio::any_io_executor& executor) {
  auto [cancel_tx, cancel_rx] = async::make_oneshot<std::uint8_t>();
  auto [inbound_tx, inbound_rx] = async::make_queue<TunnelPayload>(inbound_queue_capacity);
  auto mark = std::make_shared<OpenMark>(open_mark::pending);
  const std::uint64_t serial = slot.next_serial++;
  auto task = server.tasks.spawn(
      base_of(executor),
      [events = slot.events_sender, serial, connection = std::move(connection), id,
       frames = std::move(frame_sender), inbound = std::move(inbound_rx), lock = slot.tunnel_lock,
       cancel = std::move(cancel_rx), record, mark]() mutable -> asio::awaitable<void> {
        EndReport report(std::move(events), serial);
        co_await rdp_tunnel_task(std::move(connection), id, std::move(frames), std::move(inbound), std::move(lock),
                                 std::move(cancel), std::move(record), std::move(mark));
      });
  if (!task) return std::nullopt;
  slot.state = TunnelSlot::Open{id, serial, std::move(*task), std::move(record), std::move(mark), std::move(cancel_tx)};
  return std::move(inbound_tx);
}

bool take_finished(TunnelSlot& slot) {
  auto* open = std::get_if<TunnelSlot::Open>(&slot.state);
  if (!open || !open->task.finished()) return false;
  slot.state = TunnelSlot::Idle{};
  return true;
}

TunnelClosed close_tunnel(TunnelSlot& slot, std::uint8_t value) {
  auto state = std::exchange(slot.state, TunnelSlot::Idle{});
  if (auto* probing = std::get_if<TunnelSlot::Probing>(&state)) {
    probing->task.abort();
    return {TunnelClosed::Kind::was_probing, probing->id};
  }
  if (auto* open = std::get_if<TunnelSlot::Open>(&state)) {
    std::uint8_t expected = open_mark::pending;
    const bool first = open->open_mark->compare_exchange_strong(expected, open_mark::closed_first);
    open->cancel_tx.send(value);
    return {first ? TunnelClosed::Kind::closed_before_open : TunnelClosed::Kind::was_open, open->id};
  }
  return {};
}

std::optional<TunnelReport> accept_tunnel_event(TunnelSlot& slot, TunnelEvent event) {
  const bool probe_done = std::holds_alternative<TunnelEvent::ProbeDone>(event.what);
  std::uint64_t id = 0;
  if (auto* probing = std::get_if<TunnelSlot::Probing>(&slot.state)) {
    if (!probe_done || probing->serial != event.serial) return std::nullopt;
    id = probing->id;
  } else if (auto* open = std::get_if<TunnelSlot::Open>(&slot.state)) {
    if (probe_done || open->serial != event.serial) return std::nullopt;
    id = open->id;
  } else {
    return std::nullopt;
  }
  slot.state = TunnelSlot::Idle{};
  return TunnelReport{id, std::move(event)};
}

}  // namespace orvane::core
