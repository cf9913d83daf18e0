#include "app/event_forwarder.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/deferred.hpp>

#include "core/async/select.hpp"

namespace orvane::app {

namespace asio = boost::asio;

ForwardedEvent forward_event(core::ServiceEvent event) {
  return std::visit(
      [](auto&& e) -> ForwardedEvent {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, core::PhoneConnected> || std::is_same_v<E, core::PhoneGone> ||
                      std::is_same_v<E, core::PhoneReplaced> || std::is_same_v<E, core::ViewClosed>) {
          return {false, std::nullopt};
        } else if constexpr (std::is_same_v<E, core::ViewOpened>) {
          return {true, AppEvent(app_event::ViewStarted{})};
        } else if constexpr (std::is_same_v<E, core::OutsideConnected>) {
          return {std::nullopt, AppEvent(app_event::RemoteConnected{std::move(e.name)})};
        } else if constexpr (std::is_same_v<E, core::RelayIdentityConflict>) {
          return {std::nullopt, AppEvent(app_event::RelayConflict{})};
        } else if constexpr (std::is_same_v<E, core::RdpTunnelOpened>) {
          return {std::nullopt, AppEvent(app_event::RdpAccessNotice{std::move(e.name), e.outside})};
        } else {
          return {};
        }
      },
      std::move(event));
}

asio::awaitable<void> forward_service_events(core::async::WatchReceiver<core::ServiceStatus> status,
                                             core::async::BroadcastReceiver<core::ServiceEvent> events,
                                             ViewingFlag viewing_flag, EventProxyPtr proxy) {
  for (;;) {
    auto ready = co_await core::async::select(status.async_changed(asio::deferred), events.async_receive(asio::deferred));
    // An event that arrived together with the status change is handled first: it may be the
    // last one before the service ends.
    if (ready.completed<1>()) {
      auto& [ec, received] = ready.get<1>();
      if (ec || std::holds_alternative<core::async::Closed>(received)) co_return;
      if (auto* event = std::get_if<0>(&received)) {
        auto forwarded = forward_event(std::move(*event));
        if (forwarded.viewing) viewing_flag->store(*forwarded.viewing);
        if (forwarded.notice && !proxy->post(std::move(*forwarded.notice))) co_return;
      }
      // Lagged: the lost events are gone; one Refresh covers them.
      if (!proxy->post(app_event::Refresh{})) co_return;
    }
    if (ready.completed<0>()) {
      auto& [ec, changed] = ready.get<0>();
      if (ec || !changed) co_return;
      if (!proxy->post(app_event::Refresh{})) co_return;
    }
  }
}

}  // namespace orvane::app
