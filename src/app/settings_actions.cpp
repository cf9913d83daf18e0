#include "app/settings_actions.hpp"

#include <string>
#include <utility>

#include "app/texts.hpp"
#include "core/identity/identity_store.hpp"
#include "core/log/log.hpp"

namespace orvane::app {

namespace {

namespace log = core::log;

// Lock, copy, change, save: the store's settings change only when the file was written.
template <class Change>
SaveResult change_settings(const core::ServiceHandle& service, Change change) {
  auto& store = *service.shared->identity;
  auto lock = store.lock();
  auto settings = core::read_settings(store);
  change(settings);
  return core::save_settings(store, settings);
}

}  // namespace

std::string_view firewall_notice_key(FirewallClass firewall_class) {
  switch (firewall_class) {
    case FirewallClass::UsePrivateNetwork:
      return "public";
    case FirewallClass::CompanyNetwork:
      return "domain";
    case FirewallClass::AddRule:
      return "rule";
    case FirewallClass::NarrowRule:
      return "narrow";
  }
  return "";
}

bool firewall_notice_due(std::optional<FirewallClass> firewall_class, std::string_view stored_key) {
  return firewall_class && firewall_notice_key(*firewall_class) != stored_key;
}

core::Settings current_settings(const core::ServiceHandle& service) {
  auto& store = *service.shared->identity;
  auto lock = store.lock();
  return core::read_settings(store);
}

SaveResult save_first_qr_shown(const core::ServiceHandle& service) {
  return change_settings(service, [](core::Settings& s) { s.first_qr_shown = true; });
}

SaveResult save_allow_screen_view(const core::ServiceHandle& service, bool on) {
  return change_settings(service, [on](core::Settings& s) { s.allow_screen_view = on; });
}

SaveResult save_launch_at_login(const core::ServiceHandle& service, bool on) {
  return change_settings(service, [on](core::Settings& s) { s.launch_at_login = on; });
}

SaveResult set_firewall_notice(const core::ServiceHandle& service, std::string_view key) {
  return change_settings(service, [key](core::Settings& s) { s.firewall_notice = std::string(key); });
}

bool set_allow_remote(Desktop& desktop, const core::ServiceHandle& service, bool on) {
  auto saved = change_settings(service, [on](core::Settings& s) {
    s.allow_remote = on;
    if (on) s.remote_explained = true;
  });
  if (!saved) {
    desktop.show_error_box("설정을 저장하지 못했습니다.\n" + saved.error().message);
    return false;
  }
  if (!desktop.apply_keep_awake(on)) log::warn(app_log_target, "절전 막기 설정 실패");
  return true;
}

bool set_allow_rdp(Desktop& desktop, const core::ServiceHandle& service, bool on) {
  auto saved = change_settings(service, [on](core::Settings& s) { s.allow_rdp = on; });
  if (!saved) {
    desktop.show_error_box("설정을 저장하지 못했습니다.\n" + saved.error().message);
    return false;
  }
  service.refresh_rdp_status();
  return true;
}

void show_notice(Desktop& desktop, std::string_view text) {
  if (desktop.show_balloon(box_caption, text)) return;
  log::warn(app_log_target, "트레이 알림을 띄우지 못해 창으로 알립니다");
  desktop.message_box_async(std::string(text));
}

void show_remote_connected_notice(Desktop& desktop, std::string_view phone_name) {
  if (desktop.show_balloon(box_caption, remote_connected_balloon_text(phone_name))) return;
  log::warn(app_log_target, "트레이 알림을 띄우지 못해 창으로 알립니다");
  desktop.message_box_async(remote_connected_box_text(phone_name));
}

void show_view_notice_once(Desktop& desktop, const core::ServiceHandle& service) {
  if (current_settings(service).view_notice_shown) return;
  if (auto saved = change_settings(service, [](core::Settings& s) { s.view_notice_shown = true; }); !saved) {
    log::warn(app_log_target, "알림 표시 기록 실패: " + saved.error().message);
  }
  show_notice(desktop, view_notice_text);
}

bool show_away_access_notice(Desktop& desktop, const core::ServiceHandle& service) {
  auto entries = service.unnotified_rdp_accesses();
  auto text = away_access_notice_text(entries, desktop.unix_now(), desktop.local_utc_offset());
  if (!text) return true;
  if (!desktop.show_balloon(box_caption, *text)) return false;
  service.mark_rdp_accesses_notified();
  return true;
}

TrayStatus tray_status_snapshot(const core::ServiceHandle& service, const std::atomic<bool>& viewing_flag) {
  TrayStatus status;
  core::Settings settings;
  {
    auto& store = *service.shared->identity;
    auto lock = store.lock();
    for (const auto& device : store.devices) status.phones.push_back({device.device_id, device.name});
    settings = core::read_settings(store);
  }
  status.allow_screen_view = settings.allow_screen_view;
  status.launch_at_login = settings.launch_at_login;
  status.allow_remote = settings.allow_remote;
  status.allow_rdp = settings.allow_rdp;

  if (auto active = service.active_phone_id()) {
    status.connected_phone = *active;
    for (const auto& phone : status.phones) {
      if (phone.device_id == *active) {
        status.connected_phone = phone.name;
        break;
      }
    }
  }
  status.status = service.current_status();
  status.connected_remote = service.active_phone_is_remote();
  // A flag left over from a phone that is gone must not show a later one as watching.
  status.viewing = status.connected_phone.has_value() && viewing_flag.load();
  status.relay = service.relay_state();
  status.rdp = service.rdp_status().state;
  return status;
}

}  // namespace orvane::app
