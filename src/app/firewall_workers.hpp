#pragma once
// The background firewall work of the desktop application: the checks behind tray items D and E,
// the 30-second re-check and the two tray actions that change the firewall through an elevated
// copy of the program. Every firewall read runs on a short-lived thread of its own, awaited by the
// caller; the workers report only by posting AppEvents.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app_event.hpp"
#include "app/desktop.hpp"
#include "app/elevation.hpp"
#include "app/firewall_rules.hpp"
#include "app/ui_workers.hpp"

namespace orvane::app {

// The firewall as the workers reach it. Windows implements it over COM and the elevated relaunch;
// tests script it.
class FirewallAccess {
 public:
  virtual ~FirewallAccess() = default;
  // The running executable's path; none when it cannot be found (nothing is read then).
  virtual std::optional<std::string> program_path() = 0;
  // Thread bodies: each logs its own warning and gives unknown (absent) when the read failed.
  virtual std::optional<FirewallState> firewall_state_thread(const std::string& program_path) = 0;
  virtual std::optional<std::vector<RdpGroupRule>> rdp_rule_state_thread() = 0;
  // Starts the elevated copy for the change and waits for it (blocking).
  virtual RelaunchResult relaunch_elevated(ElevatedChange change) = 0;
};

// True while an elevated change started from the tray runs; one at a time.
std::atomic<bool>& elevation_running();

inline constexpr std::chrono::seconds firewall_recheck_interval{30};

// The reads, each on a new thread that the caller waits for. A thread that cannot start or ends
// with an exception gives unknown (absent), silently.
std::optional<FirewallState> read_firewall_state_apart(FirewallAccess& access);
std::optional<std::vector<RdpGroupRule>> read_rdp_rules_apart(FirewallAccess& access);

std::optional<FirewallClass> check_firewall_class(FirewallAccess& access);
// Logs the class and posts Firewall once.
void report_firewall_class(FirewallAccess& access, const EventProxyPtr& proxy, bool notify_user);

RdpPortExposure check_rdp_exposure(Desktop& desktop, FirewallAccess& access);
// Logs the exposure and posts RdpExposure once.
void report_rdp_exposure(Desktop& desktop, FirewallAccess& access, const EventProxyPtr& proxy);

// Every 30 s a quiet Firewall event, until a post fails.
void firewall_recheck_loop(FirewallAccess& access, const EventProxyPtr& proxy, const Sleeper& sleep);
void firewall_recheck_loop(FirewallAccess& access, const EventProxyPtr& proxy);

// Tray item D: the settings page, the company-network box, or the elevated repair; then the
// situation is checked again (not when another elevated change was already running).
void firewall_action_worker(Desktop& desktop, FirewallAccess& access, const EventProxyPtr& proxy,
                            FirewallClass firewall_class, std::atomic<bool>& running = elevation_running());

// Tray item E: Windows Security when the firewall is off, or the elevated closing of the port;
// then the exposure is checked again.
void rdp_port_action_worker(Desktop& desktop, FirewallAccess& access, const EventProxyPtr& proxy,
                            RdpPortExposure exposure, std::atomic<bool>& running = elevation_running());

}  // namespace orvane::app
