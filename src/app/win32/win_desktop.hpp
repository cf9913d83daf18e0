#pragma once
// The desktop over Windows: the tray of win_tray, the message boxes, the system probes and the
// shell. Create it on the UI thread; the tray operations stay there.

#include <optional>

#include "app/desktop.hpp"
#include "app/tray_menu.hpp"
#include "app/win32/firewall_com.hpp"

namespace orvane::app::win32 {

class WinDesktop final : public Desktop {
 public:
  // The tray's clicks reach the loop through `proxy` as Menu events.
  explicit WinDesktop(EventProxyPtr proxy);

  std::expected<void, std::string> build_tray(int icon_size) override;
  void drop_tray() override;
  void update_tray(const TrayStatus& status) override;
  void update_tray_forced(const TrayStatus& status) override;
  void show_firewall_item(std::optional<FirewallClass> firewall_class) override;
  void show_rdp_port_item(RdpPortExposure exposure) override;
  void show_sign_in_item(std::optional<std::string> text) override;
  TrayAction menu_action(std::string_view item_id) override;
  std::optional<Clock::time_point> next_icon_frame(std::optional<Clock::time_point> deadline,
                                                   Clock::time_point now) override;

  bool show_balloon(std::string_view title, std::string_view text) override;
  void message_box_async(std::string text) override;
  void show_error_box(std::string_view text) override;
  bool ask_yes_no(std::string_view question) override;
  bool ask_with_labels(std::string_view question, std::string_view first, std::string_view second) override;

  std::uint8_t console_session_state() override;
  std::uint32_t probe_rdp_availability() override;
  RestartSignOnState restart_sign_on_state() override;
  std::int32_t local_utc_offset() override;
  std::expected<void, std::string> set_autostart(bool on) override;
  bool apply_keep_awake(bool on) override;
  std::vector<proto::Ipv4Address> list_lan_addresses() override;
  std::string pc_display_name() override;
  void shell_open(std::string_view target) override;
  std::optional<std::filesystem::path> executable_folder() override;

  bool start_thread(std::function<void()> body) override;
  Clock::time_point now() override;
  std::uint64_t unix_now() override;

  void start_firewall_action(EventProxyPtr proxy, std::optional<FirewallClass> firewall_class) override;
  void start_rdp_port_action(EventProxyPtr proxy, RdpPortExposure exposure) override;
  void start_rdp_exposure_check(EventProxyPtr proxy) override;

  // The firewall reads and changes of the start-up's checks and of the workers above.
  FirewallAccess& firewall() { return firewall_; }

 private:
  void start_worker(std::function<void()> body);

  EventProxyPtr proxy_;
  WinFirewallAccess firewall_;
  std::optional<TrayMenu> tray_;
};

// What `target` opens: one of the program's fixed addresses or its notices file beside the
// executable; none for anything else, which is never handed to the shell.
enum class ShellOpenKind : std::uint8_t { Address, NoticesFile };
std::optional<ShellOpenKind> shell_open_kind(std::string_view target,
                                             const std::optional<std::filesystem::path>& executable_folder);

}  // namespace orvane::app::win32
