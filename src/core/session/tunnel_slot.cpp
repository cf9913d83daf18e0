#include "core/session/tunnel_slot.hpp"

namespace orvane::core {

TunnelSlot make_tunnel_slot() {
  auto [sender, receiver] = async::make_queue<TunnelEvent>(async::unbounded);
  return TunnelSlot{TunnelSlot::Empty{}, std::move(sender), std::move(receiver)};
}

}  // namespace orvane::core
