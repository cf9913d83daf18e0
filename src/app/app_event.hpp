#pragma once
// The desktop application's user events and tray actions: everything the service forwarder, the
// background workers and the tray menu ask of the UI thread arrives as an AppEvent and is handled
// one at a time there. The variant indices follow the event table and stay fixed.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace orvane::app {

// The firewall situation that keeps phones out, with its byte in AppState and TrayMenu (255: none).
enum class FirewallClass : std::uint8_t { UsePrivateNetwork = 0, CompanyNetwork = 1, AddRule = 2, NarrowRule = 3 };

// Whether the Remote Desktop port is reachable from the network through the firewall.
enum class RdpPortExposure : std::uint8_t { Closed = 0, OpenByRule = 1, FirewallOff = 2 };

// Whether Windows signs the user in again by itself after a restart.
enum class RestartSignOnState : std::uint8_t { NotOff = 0, OffByUser = 1, OffByPolicy = 2 };

namespace tray_action {
struct Quit {};
struct RemovePhone {
  std::string device_id;
  std::string name;
};
struct SetScreenView { bool on = false; };
struct SetRemote { bool on = false; };
struct SetRdp { bool on = false; };
struct ShowRdpAccesses {};
struct ShowRemoteAccesses {};
struct SetLaunchAtLogin { bool on = false; };
struct FirewallItem { std::optional<FirewallClass> firewall_class; };
struct RdpPortItem {};
struct SignInItem {};
struct NewPhone {};
struct ShowStatus {};
// page: 0 privacy policy, 1 usage guide, 2 open-source notices.
struct OpenInfo { std::uint8_t page = 0; };
struct Nothing {};
}  // namespace tray_action

// What a tray click (or a worker) asks for.
using TrayAction =
    std::variant<tray_action::Quit, tray_action::RemovePhone, tray_action::SetScreenView, tray_action::SetRemote,
                 tray_action::SetRdp, tray_action::ShowRdpAccesses, tray_action::ShowRemoteAccesses,
                 tray_action::SetLaunchAtLogin, tray_action::FirewallItem, tray_action::RdpPortItem,
                 tray_action::SignInItem, tray_action::NewPhone, tray_action::ShowStatus, tray_action::OpenInfo,
                 tray_action::Nothing>;

namespace app_event {
// The clicked menu item's identifier.
struct Menu { std::string item_id; };
struct Action { TrayAction action; };
struct Refresh {};
struct ViewStarted {};
struct RemoteConnected { std::string phone_name; };
struct Firewall {
  bool notify_user = false;
  std::optional<FirewallClass> firewall_class;
};
struct RdpExposure { RdpPortExposure exposure = RdpPortExposure::Closed; };
struct RelayConflict {};
struct Tick {};
struct RdpAccessNotice {
  std::string phone_name;
  bool outside = false;
};
}  // namespace app_event

using AppEvent = std::variant<app_event::Menu, app_event::Action, app_event::Refresh, app_event::ViewStarted,
                              app_event::RemoteConnected, app_event::Firewall, app_event::RdpExposure,
                              app_event::RelayConflict, app_event::Tick, app_event::RdpAccessNotice>;

}  // namespace orvane::app
