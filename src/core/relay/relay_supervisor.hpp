#pragma once
// The relay supervisor: for the life of a server, keeps the PC registered with the relay while
// outside access is on. One run of the registration connection at a time, a pause with back-off
// between runs, the relay status for the tray, and the same-certificate pause.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "core/async/watch.hpp"
#include "core/identity/relay_key.hpp"
#include "core/relay/relay_context.hpp"
#include "core/server/server_state.hpp"

namespace orvane::core {

// The pause after a run that did not register, counting the failed runs before it from 0:
// backoff[min(failures, size - 1)]; 30 s for an empty list.
std::chrono::nanoseconds relay_backoff(std::span<const std::chrono::nanoseconds> backoff, std::uint32_t failures);

// Ends when the shutdown watch changes (or already holds true) or the relay-key watch closes;
// a key change cuts any run or pause short and starts again with the new key. Writes the status
// Off (no key), Connecting (a key while Off) and Failed (after every run); WARN and
// RelayIdentityConflict when the relay closed with 4409.
boost::asio::awaitable<void> relay_supervisor(std::shared_ptr<const RelayContext> context,
                                              std::shared_ptr<ServerState> server, RelayKeyReceiver keys,
                                              async::WatchReceiver<bool> shutdown);

}  // namespace orvane::core
