#pragma once
// The one handler of the window event loop: everything the desktop application does in answer to
// the service, the workers and the tray menu arrives here, one event at a time, on the UI thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/app_event.hpp"
#include "app/desktop.hpp"
#include "app/event_forwarder.hpp"
#include "app/notices.hpp"
#include "app/pair_window_slot.hpp"
#include "app/ui_workers.hpp"
#include "core/service/service.hpp"

namespace orvane::app {

// The state the handler owns. `main` fills the first block; the rest starts as given.
struct AppState {
  std::shared_ptr<Desktop> desktop;
  // A copy goes to every worker the handler starts.
  EventProxyPtr proxy;
  // Absent after Quit.
  std::optional<core::ServiceHandle> service;
  ViewingFlag viewing_flag = std::make_shared<std::atomic<bool>>(false);
  // The service's PairingUi as well; the QR windows open through it.
  std::shared_ptr<PairWindowSlot> pairing_ui;
  int icon_size = 16;
  bool packaged = false;
  bool first_qr_pending = false;
  RestartSignOnState sign_on_state = RestartSignOnState::NotOff;
  // The relay address's host, named in the outside-access question.
  std::string relay_host;
  StatusBoxFlag status_box_open = std::make_shared<std::atomic<bool>>(false);

  // From the loop's start until Quit.
  bool tray = false;
  // Set once the loop has started; events before that are dropped.
  bool started = false;
  // The loop ends with this code once set (Quit, a tray that could not be built).
  std::optional<int> exit_code;
  NoticeThrottle notice_throttle;
  PeriodicThrottle periodic_throttle;
  std::optional<Desktop::Clock::time_point> animation_deadline;
  bool away_notice_pending = false;
  RdpPortExposure exposure = RdpPortExposure::Closed;
  // Remote Desktop switch bit and console state last seen; 2 = not yet known.
  std::uint8_t last_rdp_switch = 2;
  std::uint8_t last_console_state = 2;
  std::optional<FirewallClass> firewall_class;
};

// What the loop does after an event.
struct ControlFlow {
  enum class Kind : std::uint8_t { Wait, WaitUntil, Exit };
  Kind kind = Kind::Wait;
  Desktop::Clock::time_point until{};
  int exit_code = 0;
  friend bool operator==(const ControlFlow&, const ControlFlow&) = default;
};

namespace loop_event {
// The loop's start: the tray is built.
struct Started {};
// Any other wake of the loop (a timer, a window message): only the animation step.
struct Woken {};
}  // namespace loop_event

using LoopEvent = std::variant<loop_event::Started, loop_event::Woken, AppEvent>;

ControlFlow handle_app_event(AppState& state, LoopEvent event);

// How long the pairing window stays open after "새 폰 연결".
inline constexpr std::chrono::seconds new_phone_pairing_time{120};
// How long the QR shown by itself after installation stays valid.
inline constexpr std::chrono::seconds first_qr_time{600};

}  // namespace orvane::app
