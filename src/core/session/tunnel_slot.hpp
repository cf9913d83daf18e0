#pragma once
// The session's Remote Desktop tunnel slot: empty, probing (the task that connects to the local
// Remote Desktop port, with the rdp_open id) or open (the tunnel task, its id, byte counts and
// access entry). The tunnel's tasks report to the session through the slot's event queue, which
// the session waits on among its other sources.
//
// Until the tunnel exists the slot stays empty: rdp_open is refused (see requests.cpp) and no
// event is ever sent.

#include <variant>

#include "core/async/queue.hpp"

namespace orvane::core {

// What a tunnel task reports: the port probe finished, or the tunnel ended.
struct TunnelEvent {};

struct TunnelSlot {
  struct Empty {};
  std::variant<Empty> state;

  // The session keeps the receiving end and one sender to hand to the tunnel's tasks, so the
  // queue never closes while the session runs.
  async::QueueSender<TunnelEvent> events_sender;
  async::QueueReceiver<TunnelEvent> events;

  bool empty() const { return std::holds_alternative<Empty>(state); }
  // A tunnel that carries the phone's bytes: input messages are ignored and the view refused.
  bool open() const { return false; }
};

TunnelSlot make_tunnel_slot();

}  // namespace orvane::core
