#pragma once
// What the desktop application's event handling needs of the operating system, as one interface:
// the tray, balloons and message boxes, the system probes, the shell, threads and the clocks.
// Windows implements it over its tray and dialogs; tests give a recording fake. Everything behind
// it that is not Windows-specific (the texts, the settings, the decisions) stays portable and is
// called directly, so that the handler can be tested without a desktop.
//
// The tray operations run on the UI thread only. Everything else may be called from any thread:
// workers show boxes, open pages and post events from threads of their own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_event.hpp"
#include "app/tray_status.hpp"
#include "proto/ipv4.hpp"

namespace orvane::app {

// Posts AppEvents into the window event loop from any thread; they arrive on the UI thread in the
// order each poster posted them. Posting fails (false, the event is dropped) once the loop's
// window is gone. Every thread that posts holds its own copy of the shared pointer.
class EventProxy {
 public:
  virtual ~EventProxy() = default;
  virtual bool post(AppEvent event) = 0;
};
using EventProxyPtr = std::shared_ptr<EventProxy>;

class Desktop {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Desktop() = default;

  // --- Tray (UI thread). Toolkit failures after the build are ignored inside.
  // Creates icons, menu and notification-area icon; the error's text on failure.
  virtual std::expected<void, std::string> build_tray(int icon_size) = 0;
  // Removes the icon and drops the menu; nothing while there is no tray.
  virtual void drop_tray() = 0;
  // Redraws from the snapshot; touches nothing when it equals the last one drawn.
  virtual void update_tray(const TrayStatus& status) = 0;
  // Forgets the last snapshot and rewrites every item.
  virtual void update_tray_forced(const TrayStatus& status) = 0;
  // Shows, changes or hides the hidden items D (absent: hide), E (Closed: hide) and F.
  virtual void show_firewall_item(std::optional<FirewallClass> firewall_class) = 0;
  virtual void show_rdp_port_item(RdpPortExposure exposure) = 0;
  virtual void show_sign_in_item(std::optional<std::string> text) = 0;
  // The action of a clicked item (Nothing for an unknown identifier or no tray).
  virtual TrayAction menu_action(std::string_view item_id) = 0;
  // The next icon animation instant for the stored deadline (none: wait without one), stepping
  // the frame when the deadline has passed; the deadline unchanged while there is no tray.
  virtual std::optional<Clock::time_point> next_icon_frame(std::optional<Clock::time_point> deadline,
                                                           Clock::time_point now) = 0;

  // --- Notices and boxes (any thread). Captions and balloon titles are the program's own.
  // A balloon of the program's tray icon; false when it could not be shown (no icon).
  virtual bool show_balloon(std::string_view title, std::string_view text) = 0;
  // An informational box on a thread of its own; returns at once.
  virtual void message_box_async(std::string text) = 0;
  // Modal on the calling thread.
  virtual void show_error_box(std::string_view text) = 0;
  // Modal Yes/No question, No the default; true on Yes.
  virtual bool ask_yes_no(std::string_view question) = 0;
  // Modal question whose two buttons carry the given texts; true on the first.
  virtual bool ask_with_labels(std::string_view question, std::string_view first, std::string_view second) = 0;

  // --- Probes and system settings (any thread).
  // 1: this process's session is the active, unlocked console; 0: it is not, or it is locked;
  // 2: unknown.
  virtual std::uint8_t console_session_state() = 0;
  // Bits 0-15 the port, bit 16 the edition can host Remote Desktop, bit 24 it is switched on.
  virtual std::uint32_t probe_rdp_availability() = 0;
  virtual RestartSignOnState restart_sign_on_state() = 0;
  // Seconds east of UTC.
  virtual std::int32_t local_utc_offset() = 0;
  // The sign-in autostart value; the system error's text on failure.
  virtual std::expected<void, std::string> set_autostart(bool on) = 0;
  // Keeps the PC awake (on) or ends that request; bound to the calling thread.
  virtual bool apply_keep_awake(bool on) = 0;
  // The PC's LAN IPv4 addresses, ascending, no repeats; empty when they cannot be listed.
  virtual std::vector<proto::Ipv4Address> list_lan_addresses() = 0;
  virtual std::string pc_display_name() = 0;
  // Opens a fixed URI, web page or file with its default handler; no result.
  virtual void shell_open(std::string_view target) = 0;
  // The folder of the running executable; none when its path cannot be found.
  virtual std::optional<std::filesystem::path> executable_folder() = 0;

  // --- Threads and clocks.
  // Runs `body` on a new detached thread; false when the thread could not be started.
  virtual bool start_thread(std::function<void()> body) = 0;
  virtual Clock::time_point now() = 0;
  // Unix seconds of the system clock; 0 before 1970.
  virtual std::uint64_t unix_now() = 0;

  // --- Firewall workers (tray items D and E, and the exposure re-check after the Remote Desktop
  // switch changed). Each runs on a thread of its own and reports through `proxy`.
  virtual void start_firewall_action(EventProxyPtr proxy, std::optional<FirewallClass> firewall_class) {
    (void)proxy;
    (void)firewall_class;
  }
  virtual void start_rdp_port_action(EventProxyPtr proxy, RdpPortExposure exposure) {
    (void)proxy;
    (void)exposure;
  }
  virtual void start_rdp_exposure_check(EventProxyPtr proxy) { (void)proxy; }
};

}  // namespace orvane::app
