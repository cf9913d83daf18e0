#pragma once
// The snapshot from which the tray menu and icon are drawn, taken on demand by the UI thread.

#include <optional>
#include <string>
#include <vector>

#include "core/server/service_event.hpp"
#include "core/server/service_shared.hpp"
#include "proto/enums.hpp"

namespace orvane::app {

struct TrayPhone {
  std::string device_id;
  std::string name;
  friend bool operator==(const TrayPhone&, const TrayPhone&) = default;
};

struct TrayStatus {
  std::vector<TrayPhone> phones;  // stored order
  // The connected phone's stored name, or its deviceId when no stored phone matches.
  std::optional<std::string> connected_phone;
  core::ServiceStatus status;
  bool connected_remote = false;
  bool allow_screen_view = false;
  bool launch_at_login = false;
  bool viewing = false;
  bool allow_remote = false;
  bool allow_rdp = false;
  core::RelayStatus relay = core::RelayStatus::off;
  proto::RdpAvailability rdp = proto::RdpAvailability::Off;
  friend bool operator==(const TrayStatus&, const TrayStatus&) = default;
};

}  // namespace orvane::app
