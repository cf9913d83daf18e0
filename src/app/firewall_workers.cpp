#include "app/firewall_workers.hpp"

#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/settings_actions.hpp"
#include "core/log/log.hpp"

namespace orvane::app {

namespace {

// Runs `read` on a new thread and waits for it; no thread or an exception in it gives none.
template <typename Read>
auto read_apart(Read read) -> decltype(read()) {
  decltype(read()) result;
  try {
    std::thread reader([&] {
      try {
        result = read();
      } catch (...) {
        result.reset();
      }
    });
    reader.join();
  } catch (const std::exception&) {
    result.reset();
  }
  return result;
}

// Clears the flag when the worker that set it is done with it, whichever way it leaves.
class ElevationClaim {
 public:
  explicit ElevationClaim(std::atomic<bool>& flag) : flag_(flag), owned_(!flag.exchange(true)) {}
  ~ElevationClaim() {
    if (owned_) flag_.store(false);
  }
  ElevationClaim(const ElevationClaim&) = delete;
  ElevationClaim& operator=(const ElevationClaim&) = delete;
  bool owned() const { return owned_; }

 private:
  std::atomic<bool>& flag_;
  bool owned_;
};

constexpr std::string_view company_network_text =
    "이 PC가 회사(도메인) 네트워크에 연결되어 있어 폰의 연결을 받을 수 없습니다.\n\n"
    "Orvane PC는 집처럼 개인 네트워크에서 쓸 수 있습니다. 회사 PC라면 관리자에게 문의해 주세요.";
constexpr std::string_view narrowed_text =
    "방화벽 규칙을 같은 네트워크에서 필요한 포트만 받도록 좁혔습니다.\n\n폰 연결과 집 밖 연결은 그대로 됩니다.";
constexpr std::string_view rule_added_text =
    "방화벽에 연결 허용을 추가했습니다.\n\n이제 폰에서 이 PC에 연결할 수 있습니다.";
constexpr std::string_view repair_failed_text =
    "방화벽 규칙을 추가하지 못했습니다.\n관리자 확인 창에서 [예]를 눌렀는지 확인해 주세요.\n\n{}";
constexpr std::string_view port_closed_text =
    "원격 데스크톱 포트를 닫았습니다.\n\n폰의 [RDP 연결]은 그대로 쓸 수 있습니다. 다른 PC에서 원격 데스크톱으로 "
    "들어와야 하면, Windows 설정의 원격 데스크톱을 껐다가 다시 켜면 다시 열립니다.";
constexpr std::string_view close_failed_text =
    "원격 데스크톱 포트를 닫지 못했습니다.\n관리자 확인 창에서 [예]를 눌렀는지 확인해 주세요.\n\n{}";

// Success box, nothing when the prompt was declined, else the error box with the error's text.
void show_relaunch_result(Desktop& desktop, const RelaunchResult& result, std::string_view done_text,
                          std::string_view failed_format) {
  if (result) {
    desktop.message_box_async(std::string(done_text));
  } else if (!result.error().declined()) {
    desktop.show_error_box(fmt::format(fmt::runtime(failed_format), result.error().text));
  }
}

}  // namespace

std::atomic<bool>& elevation_running() {
  static std::atomic<bool> running{false};
  return running;
}

std::optional<FirewallState> read_firewall_state_apart(FirewallAccess& access) {
  const auto path = access.program_path();
  if (!path) return std::nullopt;
  return read_apart([&] { return access.firewall_state_thread(*path); });
}

std::optional<std::vector<RdpGroupRule>> read_rdp_rules_apart(FirewallAccess& access) {
  return read_apart([&] { return access.rdp_rule_state_thread(); });
}

std::optional<FirewallClass> check_firewall_class(FirewallAccess& access) {
  return classify_firewall(read_firewall_state_apart(access));
}

void report_firewall_class(FirewallAccess& access, const EventProxyPtr& proxy, bool notify_user) {
  const auto firewall_class = check_firewall_class(access);
  core::log::info(app_log_target, "방화벽 안내: " + firewall_class_log_text(firewall_class));
  proxy->post(app_event::Firewall{notify_user, firewall_class});
}

RdpPortExposure check_rdp_exposure(Desktop& desktop, FirewallAccess& access) {
  const bool enabled = (desktop.probe_rdp_availability() & core::rdp_probe_bits::enabled) != 0;
  const auto state = read_firewall_state_apart(access);
  const auto rules = read_rdp_rules_apart(access);
  return rdp_exposure_from(enabled, state, rules);
}

void report_rdp_exposure(Desktop& desktop, FirewallAccess& access, const EventProxyPtr& proxy) {
  const auto exposure = check_rdp_exposure(desktop, access);
  core::log::info(app_log_target, "원격 데스크톱 포트: " + std::string(rdp_port_exposure_name(exposure)));
  proxy->post(app_event::RdpExposure{exposure});
}

void firewall_recheck_loop(FirewallAccess& access, const EventProxyPtr& proxy, const Sleeper& sleep) {
  for (;;) {
    sleep(firewall_recheck_interval);
    if (!proxy->post(app_event::Firewall{false, check_firewall_class(access)})) return;
  }
}

void firewall_recheck_loop(FirewallAccess& access, const EventProxyPtr& proxy) {
  firewall_recheck_loop(access, proxy, [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); });
}

void firewall_action_worker(Desktop& desktop, FirewallAccess& access, const EventProxyPtr& proxy,
                            FirewallClass firewall_class, std::atomic<bool>& running) {
  switch (firewall_class) {
    case FirewallClass::UsePrivateNetwork:
      desktop.shell_open(shell_target_address(ShellTarget::NetworkSettings));
      break;
    case FirewallClass::CompanyNetwork:
      desktop.message_box_async(std::string(company_network_text));
      break;
    case FirewallClass::AddRule:
    case FirewallClass::NarrowRule: {
      ElevationClaim claim(running);
      // A second click while the first change runs: that one's re-check will show the result.
      if (!claim.owned()) return;
      const auto result = access.relaunch_elevated(ElevatedChange::FirewallFix);
      show_relaunch_result(desktop, result,
                           firewall_class == FirewallClass::NarrowRule ? narrowed_text : rule_added_text,
                           repair_failed_text);
      break;
    }
  }
  report_firewall_class(access, proxy, false);
}

void rdp_port_action_worker(Desktop& desktop, FirewallAccess& access, const EventProxyPtr& proxy,
                            RdpPortExposure exposure, std::atomic<bool>& running) {
  switch (exposure) {
    case RdpPortExposure::FirewallOff:
      if (ask(desktop, open_windows_security_question())) {
        desktop.shell_open(shell_target_address(ShellTarget::WindowsSecurityNetwork));
      }
      break;
    case RdpPortExposure::OpenByRule:
      if (ask(desktop, close_rdp_port_question())) {
        ElevationClaim claim(running);
        if (claim.owned()) {
          const auto result = access.relaunch_elevated(ElevatedChange::RdpPortClose);
          show_relaunch_result(desktop, result, port_closed_text, close_failed_text);
        }
      }
      break;
    case RdpPortExposure::Closed:
      break;
  }
  report_rdp_exposure(desktop, access, proxy);
}

}  // namespace orvane::app
