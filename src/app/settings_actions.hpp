#pragma once
// The settings changes and notices of the tray and the UI tick, on the UI thread: the setters of
// the stored settings (each one lock, change and save), the two whose change also acts on the
// system or the service, the one-time notices and the snapshot the tray is drawn from.

#include <atomic>
#include <expected>
#include <optional>
#include <string_view>

#include "app/app_event.hpp"
#include "app/desktop.hpp"
#include "app/tray_status.hpp"
#include "core/identity/settings.hpp"
#include "core/service/service.hpp"

namespace orvane::app {

inline constexpr std::string_view app_log_target = "orvane_pc";

// The `firewallNotice` key of a class: "public", "domain", "rule", "narrow".
std::string_view firewall_notice_key(FirewallClass firewall_class);
// A class whose explanation has not been shown yet (the stored key differs); false for none.
bool firewall_notice_due(std::optional<FirewallClass> firewall_class, std::string_view stored_key);

// A copy of the current settings, taken under the store's lock.
core::Settings current_settings(const core::ServiceHandle& service);

// The setters: lock, copy, change one field, save, unlock. After an error the stored settings
// keep their old value; the caller reports it.
using SaveResult = std::expected<void, core::IoError>;
SaveResult save_first_qr_shown(const core::ServiceHandle& service);
SaveResult save_allow_screen_view(const core::ServiceHandle& service, bool on);
SaveResult save_launch_at_login(const core::ServiceHandle& service, bool on);
SaveResult set_firewall_notice(const core::ServiceHandle& service, std::string_view key);

// allowRemote (and remoteExplained when on), then the keep-awake request. A save error is shown in
// the error box; false then.
bool set_allow_remote(Desktop& desktop, const core::ServiceHandle& service, bool on);
// allowRdp, then the service recomputes its Remote Desktop state. A save error is shown; false.
bool set_allow_rdp(Desktop& desktop, const core::ServiceHandle& service, bool on);

// A balloon; when none can be shown, the same text in an informational box.
void show_notice(Desktop& desktop, std::string_view text);
// The outside-connection notice: its balloon, or its box text when no balloon can be shown.
void show_remote_connected_notice(Desktop& desktop, std::string_view phone_name);
// The screen-view notice, once: recorded in viewNoticeShown (shown anyway when that fails).
void show_view_notice_once(Desktop& desktop, const core::ServiceHandle& service);
// The Remote Desktop accesses made while the user was away, as one balloon; marks them notified
// once shown. False when the balloon could not be shown (asked again at the next tick).
bool show_away_access_notice(Desktop& desktop, const core::ServiceHandle& service);

// The tray's snapshot. The store's values are copied under its lock; the service's values are
// read after it is released, as the service takes its own locks before the store's.
TrayStatus tray_status_snapshot(const core::ServiceHandle& service, const std::atomic<bool>& viewing_flag);

}  // namespace orvane::app
