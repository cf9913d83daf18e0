#include "app/app_handler.hpp"

#include <string>
#include <type_traits>
#include <utility>

#include "app/first_pairing.hpp"
#include "app/settings_actions.hpp"
#include "app/texts.hpp"
#include "app/tray_menu.hpp"
#include "core/identity/identity_store.hpp"
#include "core/log/log.hpp"

namespace orvane::app {

namespace {

namespace log = core::log;

constexpr std::string_view relay_conflict_notice =
    "다른 곳에서 이 PC의 이름으로 집 밖 연결 자리를 잡았습니다.\n모르는 일이라면 트레이 메뉴의 \"짝 맺은 폰\"에서 "
    "폰을 지우고 다시 짝 맺어 주세요(집 밖 연결 열쇠가 바뀝니다).";
constexpr std::string_view rdp_unsupported_text =
    "이 Windows에서는 원격 화면 모드를 쓸 수 없습니다.\nWindows Pro 이상에서 됩니다.";
constexpr std::string_view rdp_settings_page = "ms-settings:remotedesktop";
constexpr std::uint32_t rdp_switch_bit = 1u << 24;

class Handler {
 public:
  explicit Handler(AppState& state) : s_(state), desktop_(*state.desktop) {}

  ControlFlow run(LoopEvent event) {
    s_.animation_deadline = desktop_.next_icon_frame(s_.animation_deadline, desktop_.now());
    if (s_.exit_code) return exit_flow();
    if (!s_.service) return flow();
    if (std::holds_alternative<loop_event::Started>(event)) {
      start();
    } else if (auto* app = std::get_if<AppEvent>(&event)) {
      // Nothing is handled before the tray exists and the remembered values are in place.
      if (s_.started) std::visit([this](auto& e) { on(e); }, *app);
    }
    return s_.exit_code ? exit_flow() : flow();
  }

 private:
  ControlFlow flow() const {
    if (s_.animation_deadline) return {ControlFlow::Kind::WaitUntil, *s_.animation_deadline, 0};
    return {};
  }
  ControlFlow exit_flow() const { return {ControlFlow::Kind::Exit, {}, *s_.exit_code}; }

  const core::ServiceHandle& service() const { return *s_.service; }
  TrayStatus snapshot() const { return tray_status_snapshot(service(), *s_.viewing_flag); }

  std::optional<std::string> sign_in_text(const TrayStatus& status) const {
    if (status.allow_remote && s_.sign_on_state != RestartSignOnState::NotOff) return std::string(sign_in_item_text);
    return std::nullopt;
  }

  void start() {
    if (s_.started) return;
    s_.started = true;
    if (auto built = desktop_.build_tray(s_.icon_size); !built) {
      desktop_.show_error_box("트레이 아이콘을 만들 수 없습니다.\n" + built.error());
      s_.exit_code = 1;
      return;
    }
    s_.tray = true;
    desktop_.update_tray(snapshot());
    desktop_.show_firewall_item(s_.firewall_class);
    desktop_.show_rdp_port_item(s_.exposure);
    desktop_.show_sign_in_item(sign_in_text(snapshot()));
  }

  void redraw() {
    if (s_.tray) desktop_.update_tray(snapshot());
  }

  // A worker on a thread of its own, holding the desktop for as long as it runs.
  template <class Body>
  bool start_worker(Body body) {
    auto desktop = s_.desktop;
    if (desktop_.start_thread([desktop, body = std::move(body)]() mutable { body(*desktop); })) return true;
    log::warn(app_log_target, "작업 스레드를 시작하지 못했습니다");
    return false;
  }

  bool open_qr(std::chrono::seconds duration, bool interactive) {
    if (!s_.pairing_ui) return false;
    return open_pairing_qr(desktop_, service(), *s_.pairing_ui, duration, interactive);
  }

  // --- AppEvents

  void on(app_event::Menu& e) {
    if (!s_.tray) return;
    act(desktop_.menu_action(e.item_id));
  }

  void on(app_event::Action& e) {
    if (!s_.tray) return;
    act(std::move(e.action));
  }

  void on(app_event::Refresh&) { redraw(); }

  void on(app_event::ViewStarted&) {
    show_view_notice_once(desktop_, service());
    redraw();
  }

  void on(app_event::RemoteConnected& e) {
    if (allow_notice(s_.notice_throttle, e.phone_name, desktop_.now())) show_remote_connected_notice(desktop_, e.phone_name);
    redraw();
  }

  void on(app_event::Firewall& e) {
    auto firewall_class = e.firewall_class;
    // A packaged installation does not change the firewall.
    if (s_.packaged && (firewall_class == FirewallClass::AddRule || firewall_class == FirewallClass::NarrowRule)) {
      firewall_class.reset();
    }
    s_.firewall_class = firewall_class;
    if (s_.tray) desktop_.show_firewall_item(firewall_class);
    const auto stored = current_settings(service()).firewall_notice;
    if (e.notify_user && firewall_notice_due(firewall_class, stored)) {
      desktop_.message_box_async(std::string(firewall_box_text(*firewall_class)));
    }
    SaveResult saved;
    if (!firewall_class) {
      if (!stored.empty()) saved = set_firewall_notice(service(), "");
    } else if (e.notify_user && stored != firewall_notice_key(*firewall_class)) {
      saved = set_firewall_notice(service(), firewall_notice_key(*firewall_class));
    }
    if (!saved) log::warn(app_log_target, "방화벽 안내 기록 실패: " + saved.error().message);
  }

  void on(app_event::RdpExposure& e) {
    auto exposure = e.exposure;
    if (s_.packaged && exposure == RdpPortExposure::OpenByRule) exposure = RdpPortExposure::Closed;
    s_.exposure = exposure;
    if (s_.tray) desktop_.show_rdp_port_item(exposure);
  }

  void on(app_event::RelayConflict&) {
    if (allow_periodic_notice(s_.periodic_throttle, desktop_.now())) show_notice(desktop_, relay_conflict_notice);
  }

  void on(app_event::RdpAccessNotice& e) { show_notice(desktop_, rdp_access_notice_text(e.phone_name, e.outside)); }

  void on(app_event::Tick&) {
    // Read once: the first QR and the away notice both go by the console as it is now.
    const std::uint8_t console = desktop_.console_session_state();
    if (s_.first_qr_pending && console == 1 && open_qr(first_qr_time, false)) {
      s_.first_qr_pending = false;
      if (auto saved = save_first_qr_shown(service()); !saved) {
        log::warn(app_log_target, "설정 저장 실패: " + saved.error().message);
      }
    }

    service().refresh_rdp_status();

    const std::uint8_t rdp_switch = (desktop_.probe_rdp_availability() & rdp_switch_bit) != 0 ? 1 : 0;
    if (s_.last_rdp_switch != 2 && s_.last_rdp_switch != rdp_switch) desktop_.start_rdp_exposure_check(s_.proxy);
    s_.last_rdp_switch = rdp_switch;

    s_.sign_on_state = desktop_.restart_sign_on_state();
    if (s_.tray) {
      auto status = snapshot();
      desktop_.update_tray(status);
      desktop_.show_sign_in_item(sign_in_text(status));
    }

    switch (console) {
      case 0:
        s_.last_console_state = 0;
        break;
      case 1:
        if (s_.last_console_state != 1) s_.away_notice_pending = true;
        s_.last_console_state = 1;
        // Only while the user is at the console: a balloon shown to a locked screen would mark
        // the accesses notified with nobody there to read it.
        if (s_.away_notice_pending && s_.tray) s_.away_notice_pending = !show_away_access_notice(desktop_, service());
        break;
      default:
        break;
    }
  }

  // --- tray actions

  void act(TrayAction action) {
    const bool quit = std::holds_alternative<tray_action::Quit>(action);
    std::visit([this](auto& a) { on_action(a); }, action);
    // Puts a check mark whose change was refused or failed back to the stored setting.
    if (!quit && s_.tray && s_.service) desktop_.update_tray_forced(snapshot());
  }

  void on_action(tray_action::Quit&) {
    if (auto service = std::exchange(s_.service, std::nullopt)) core::service_stop_block(std::move(*service));
    if (s_.tray) {
      s_.tray = false;
      desktop_.drop_tray();
    }
    s_.exit_code = 0;
  }

  void on_action(tray_action::RemovePhone& a) {
    if (!ask(desktop_, remove_phone_question(a.name))) return;
    std::expected<bool, core::IoError> removed;
    {
      auto& store = *service().shared->identity;
      auto lock = store.lock();
      removed = core::remove_device(store, a.device_id);
    }
    if (!removed) {
      desktop_.show_error_box("삭제하지 못했습니다.\n" + removed.error().message);
      return;
    }
    service().disconnect_phone(a.device_id, proto::ByeReason::Unpaired);
  }

  void on_action(tray_action::SetScreenView& a) {
    if (auto saved = save_allow_screen_view(service(), a.on); !saved) {
      desktop_.show_error_box("설정을 저장하지 못했습니다.\n" + saved.error().message);
    }
  }

  void on_action(tray_action::SetRemote& a) {
    if (a.on) {
      const bool connected = service().active_phone_id().has_value();
      if (!ask(desktop_, remote_consent_question(s_.relay_host, connected))) return;
    }
    set_allow_remote(desktop_, service(), a.on);
  }

  void on_action(tray_action::SetRdp& a) {
    if (!a.on) {
      set_allow_rdp(desktop_, service(), false);
      return;
    }
    if (!ask(desktop_, rdp_consent_question())) return;
    if (!set_allow_rdp(desktop_, service(), true)) return;
    switch (service().rdp_status().state) {
      case proto::RdpAvailability::Unsupported:
        desktop_.message_box_async(std::string(rdp_unsupported_text));
        break;
      case proto::RdpAvailability::Disabled:
        if (ask(desktop_, open_rdp_settings_question())) desktop_.shell_open(rdp_settings_page);
        break;
      default:
        break;
    }
  }

  void on_action(tray_action::ShowRdpAccesses&) {
    desktop_.message_box_async(rdp_access_list_text(service().list_rdp_accesses(), desktop_.local_utc_offset()));
  }

  void on_action(tray_action::ShowRemoteAccesses&) {
    desktop_.message_box_async(remote_access_list_text(service().list_remote_accesses(), desktop_.local_utc_offset()));
  }

  void on_action(tray_action::SetLaunchAtLogin& a) {
    if (auto set = desktop_.set_autostart(a.on); !set) {
      desktop_.show_error_box("자동 실행을 바꾸지 못했습니다.\n" + set.error());
      return;
    }
    if (auto saved = save_launch_at_login(service(), a.on); !saved) {
      desktop_.show_error_box("설정을 저장하지 못했습니다.\n" + saved.error().message);
    }
  }

  void on_action(tray_action::FirewallItem& a) { desktop_.start_firewall_action(s_.proxy, a.firewall_class); }

  void on_action(tray_action::RdpPortItem&) { desktop_.start_rdp_port_action(s_.proxy, s_.exposure); }

  void on_action(tray_action::SignInItem&) {
    start_worker([state = s_.sign_on_state](Desktop& d) { sign_in_options_worker(d, state); });
  }

  void on_action(tray_action::NewPhone&) {
    if (s_.first_qr_pending) {
      s_.first_qr_pending = false;
      if (auto saved = save_first_qr_shown(service()); !saved) {
        log::warn(app_log_target, "설정 저장 실패: " + saved.error().message);
      }
    }
    if (open_qr(new_phone_pairing_time, true)) return;
    service().allow_pairing_for(new_phone_pairing_time);
    auto addresses = desktop_.list_lan_addresses();
    desktop_.message_box_async(pc_address_help_text(desktop_.pc_display_name(), addresses));
  }

  void on_action(tray_action::ShowStatus&) {
    const auto status = snapshot();
    auto text = status_summary_text(phone_status_text(status), outside_status_text(status),
                                    remote_screen_status_text(status));
    // One status box at a time.
    if (s_.status_box_open->exchange(true)) return;
    auto flag = s_.status_box_open;
    auto proxy = s_.proxy;
    if (!start_worker([proxy, flag, text = std::move(text)](Desktop& d) {
          status_summary_worker(d, proxy, text, flag);
        })) {
      flag->store(false);
    }
  }

  void on_action(tray_action::OpenInfo& a) {
    start_worker([page = a.page](Desktop& d) { open_info_page(d, page); });
  }

  void on_action(tray_action::Nothing&) {}

  AppState& s_;
  Desktop& desktop_;
};

}  // namespace

ControlFlow handle_app_event(AppState& state, LoopEvent event) { return Handler(state).run(std::move(event)); }

}  // namespace orvane::app
