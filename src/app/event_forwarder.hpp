#pragma once
// The bridge from the phone service to the UI thread: service events and status changes become
// AppEvents posted to the window event loop, and `viewing_flag` follows the screen view.

#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/app_event.hpp"
#include "app/desktop.hpp"
#include "core/async/broadcast.hpp"
#include "core/async/watch.hpp"
#include "core/server/service_event.hpp"
#include "core/server/service_shared.hpp"

namespace orvane::app {

// True while a phone watches the screen; written only by the forwarder. A phone that connects
// starts not watching, so an event lost in a broadcast gap can't carry over to a later phone.
using ViewingFlag = std::shared_ptr<std::atomic<bool>>;

// What one service event means for the UI: the new viewing value (none: unchanged) and the
// notice posted before the Refresh that follows every event.
struct ForwardedEvent {
  std::optional<bool> viewing;
  std::optional<AppEvent> notice;
};
ForwardedEvent forward_event(core::ServiceEvent event);

// Runs until the status watch or the broadcast closes, or a post fails (the loop is gone). Every
// event and every status change is followed by a Refresh; a receiver that fell behind gets one
// Refresh for the events it lost.
boost::asio::awaitable<void> forward_service_events(core::async::WatchReceiver<core::ServiceStatus> status,
                                                    core::async::BroadcastReceiver<core::ServiceEvent> events,
                                                    ViewingFlag viewing_flag, EventProxyPtr proxy);

}  // namespace orvane::app
