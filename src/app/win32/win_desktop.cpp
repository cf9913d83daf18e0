#include "app/win32/win_desktop.hpp"

#include <objbase.h>
#include <shellapi.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "app/detached_thread.hpp"
#include "app/firewall_workers.hpp"
#include "app/settings_actions.hpp"
#include "app/startup.hpp"
#include "app/texts.hpp"
#include "app/win32/interface_addresses.hpp"
#include "app/win32/message_boxes.hpp"
#include "app/win32/shell_open.hpp"
#include "app/win32/win_probes.hpp"
#include "app/win32/win_tray.hpp"
#include "core/discovery/discovery.hpp"
#include "core/log/log.hpp"

namespace orvane::app::win32 {
namespace {

namespace fs = std::filesystem;

constexpr ShellTarget fixed_targets[] = {ShellTarget::NetworkSettings, ShellTarget::WindowsSecurityNetwork,
                                         ShellTarget::SignInOptions, ShellTarget::PrivacyPolicy,
                                         ShellTarget::UsageGuide};
// Opened from the Remote Desktop question.
constexpr std::string_view rdp_settings_address = "ms-settings:remotedesktop";

// ShellExecuteW "open" for a fixed address that has no ShellTarget of its own.
void open_fixed_address(std::string_view address) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto wide = to_wide(address);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace

std::optional<ShellOpenKind> shell_open_kind(std::string_view target, const std::optional<fs::path>& executable_folder) {
  for (const auto fixed : fixed_targets) {
    if (target == shell_target_address(fixed)) return ShellOpenKind::Address;
  }
  if (target == rdp_settings_address) return ShellOpenKind::Address;
  if (executable_folder && target == path_text(notices_file_path(*executable_folder))) {
    return ShellOpenKind::NoticesFile;
  }
  return std::nullopt;
}

WinDesktop::WinDesktop(EventProxyPtr proxy) : proxy_(std::move(proxy)) {}

std::expected<void, std::string> WinDesktop::build_tray(int icon_size) {
  auto built = win32::build_tray(icon_size, [proxy = proxy_](std::string item_id) {
    proxy->post(app_event::Menu{std::move(item_id)});
  });
  if (!built) return std::unexpected(built.error());
  tray_.emplace(std::move(*built));
  return {};
}

void WinDesktop::drop_tray() { tray_.reset(); }

void WinDesktop::update_tray(const TrayStatus& status) {
  if (tray_) tray_->update_tray(status);
}

void WinDesktop::update_tray_forced(const TrayStatus& status) {
  if (tray_) tray_->update_tray_forced(status);
}

void WinDesktop::show_firewall_item(std::optional<FirewallClass> firewall_class) {
  if (tray_) tray_->show_firewall_item(firewall_class);
}

void WinDesktop::show_rdp_port_item(RdpPortExposure exposure) {
  if (tray_) tray_->show_rdp_port_item(exposure);
}

void WinDesktop::show_sign_in_item(std::optional<std::string> text) {
  if (tray_) tray_->show_sign_in_item(std::move(text));
}

TrayAction WinDesktop::menu_action(std::string_view item_id) {
  if (!tray_) return tray_action::Nothing{};
  return tray_->menu_action(item_id);
}

std::optional<Desktop::Clock::time_point> WinDesktop::next_icon_frame(std::optional<Clock::time_point> deadline,
                                                                      Clock::time_point now) {
  return app::next_icon_frame(deadline, tray_ ? &*tray_ : nullptr, now);
}

bool WinDesktop::show_balloon(std::string_view title, std::string_view text) {
  return win32::show_balloon(title, text);
}

void WinDesktop::message_box_async(std::string text) { app::message_box_async(text); }

void WinDesktop::show_error_box(std::string_view text) { app::show_error_box(text); }

bool WinDesktop::ask_yes_no(std::string_view question) { return app::ask_yes_no(question); }

bool WinDesktop::ask_with_labels(std::string_view question, std::string_view first, std::string_view second) {
  return app::ask_with_labels(question, ButtonTexts{first, second});
}

std::uint8_t WinDesktop::console_session_state() { return app::console_session_state(); }

std::uint32_t WinDesktop::probe_rdp_availability() { return app::probe_rdp_availability(); }

RestartSignOnState WinDesktop::restart_sign_on_state() { return app::restart_sign_on_state(); }

std::int32_t WinDesktop::local_utc_offset() { return app::local_utc_offset(); }

std::expected<void, std::string> WinDesktop::set_autostart(bool on) {
  if (auto set = app::set_autostart(on); !set) return std::unexpected(set.error().message);
  return {};
}

bool WinDesktop::apply_keep_awake(bool on) { return app::apply_keep_awake(on); }

std::vector<proto::Ipv4Address> WinDesktop::list_lan_addresses() {
  app::WinInterfaceAddresses source;
  return app::list_lan_addresses(source);
}

std::string WinDesktop::pc_display_name() { return core::pc_display_name(); }

void WinDesktop::shell_open(std::string_view target) {
  const auto folder = executable_folder();
  const auto kind = shell_open_kind(target, folder);
  if (!kind) return;
  if (*kind == ShellOpenKind::NoticesFile) {
    shell_open_file(notices_file_path(*folder));
    return;
  }
  for (const auto fixed : fixed_targets) {
    if (target == shell_target_address(fixed)) {
      app::shell_open(fixed);
      return;
    }
  }
  open_fixed_address(target);
}

std::optional<fs::path> WinDesktop::executable_folder() {
  auto path = executable_path();
  if (!path) return std::nullopt;
  return path->parent_path();
}

bool WinDesktop::start_thread(std::function<void()> body) { return start_detached_thread(std::move(body)); }

// The workers hold the desktop by reference: it lives as long as the event loop, and the
// process ends with the loop.
void WinDesktop::start_firewall_action(EventProxyPtr proxy, std::optional<FirewallClass> firewall_class) {
  if (!firewall_class) return;
  start_worker([this, proxy = std::move(proxy), firewall_class] {
    firewall_action_worker(*this, firewall_, proxy, *firewall_class);
  });
}

void WinDesktop::start_rdp_port_action(EventProxyPtr proxy, RdpPortExposure exposure) {
  start_worker([this, proxy = std::move(proxy), exposure] { rdp_port_action_worker(*this, firewall_, proxy, exposure); });
}

void WinDesktop::start_rdp_exposure_check(EventProxyPtr proxy) {
  start_worker([this, proxy = std::move(proxy)] { report_rdp_exposure(*this, firewall_, proxy); });
}

void WinDesktop::start_worker(std::function<void()> body) {
  if (!start_thread(std::move(body))) {
    core::log::warn(app_log_target, "작업 스레드를 시작하지 못했습니다");
  }
}

Desktop::Clock::time_point WinDesktop::now() { return Clock::now(); }

std::uint64_t WinDesktop::unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace orvane::app::win32
