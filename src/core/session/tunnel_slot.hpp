#pragma once
// The session's Remote Desktop tunnel slot: idle, probing (the task that connects to the local
// Remote Desktop port, with the rdp_open id) or open (the tunnel task, its id, its record with the
// byte counts, its open mark and its cancel sender). The tunnel's tasks report to the session
// through the slot's event queue, which the session waits on among its other sources. Each probe
// and tunnel has a serial number of its own: a report of one that the session already let go of
// (a late probe result, the end of a closed tunnel) is never seen.
//
// Touched by the session task alone; what it shares with a tunnel task is the record, the open
// mark, the cancel signal and the tunnel lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/async/queue.hpp"
#include "core/async/task.hpp"
#include "core/tunnel/rdp_tunnel.hpp"
#include "proto/enums.hpp"

namespace orvane::core {

struct ServerState;

// What a tunnel task reports: the port probe finished (with its connection, none when it failed),
// or the tunnel task ended.
struct TunnelEvent {
  struct ProbeDone {
    std::optional<boost::asio::ip::tcp::socket> connection;
  };
  struct Ended {};
  std::uint64_t serial = 0;
  std::variant<ProbeDone, Ended> what;
};

struct TunnelSlot {
  struct Idle {};
  struct Probing {
    std::uint64_t id = 0;
    std::uint64_t serial = 0;
    async::Task<void> task;
  };
  struct Open {
    std::uint64_t id = 0;
    std::uint64_t serial = 0;
    async::Task<void> task;
    std::shared_ptr<TunnelRecord> record;
    std::shared_ptr<OpenMark> open_mark;
    CancelSender cancel_tx;
  };
  std::variant<Idle, Probing, Open> state;
  TunnelLock tunnel_lock;
  std::uint64_t next_serial = 1;

  // The session keeps the receiving end and one sender to hand to the tunnel's tasks, so the
  // queue never closes while the session runs.
  async::QueueSender<TunnelEvent> events_sender;
  async::QueueReceiver<TunnelEvent> events;

  bool empty() const { return std::holds_alternative<Idle>(state); }
  // A tunnel task was started and not yet let go: input messages are ignored and the view refused.
  bool open() const { return std::holds_alternative<Open>(state); }
};

TunnelSlot make_tunnel_slot();

// Decides an rdp_open: the service-wide attempt window (every request that passes it counts),
// then "busy" unless idle, then the Remote Desktop status. Started (none): the probe runs on
// `executor` and the slot is Probing.
std::optional<proto::TunnelRefusal> check_rdp_open(ServerState& server, TunnelSlot& slot, std::uint64_t id,
                                                   const boost::asio::any_io_executor& executor);

// After a probe connected: spawns the tunnel task as a task of the server (the shutdown waits for
// it) on a strand of its own, puts the slot into Open and returns the tunnel's inbound sender;
// none when the server takes no more tasks (the slot stays idle and the record is let go).
std::optional<InboundSender> start_rdp_tunnel(ServerState& server, TunnelSlot& slot, std::uint64_t id,
                                              boost::asio::ip::tcp::socket connection, BinarySender frame_sender,
                                              std::shared_ptr<TunnelRecord> record,
                                              const boost::asio::any_io_executor& executor);

// When the slot is Open and its task has ended: makes it idle (letting go of the record) and
// returns true.
bool take_finished(TunnelSlot& slot);

struct TunnelClosed {
  enum class Kind { none, was_probing, closed_before_open, was_open };
  Kind kind = Kind::none;
  std::uint64_t id = 0;
};

// Takes the slot's state (the slot becomes idle) and stops it: a probe is aborted; a tunnel gets
// its open mark settled, then `value` through its cancel sender. The tunnel task is not waited for.
TunnelClosed close_tunnel(TunnelSlot& slot, std::uint8_t value);

// The report belongs to what the slot holds now: the slot becomes idle and the report is
// returned with the rdp_open id; none for a report of something already let go.
struct TunnelReport {
  std::uint64_t id = 0;
  TunnelEvent event;
};
std::optional<TunnelReport> accept_tunnel_event(TunnelSlot& slot, TunnelEvent event);

}  // namespace orvane::core
