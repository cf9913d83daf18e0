#pragma once
// The tray's model: what the icon, its tooltip and its menu show for a TrayStatus snapshot, the
// three items that appear only when something needs the user (D: firewall, E: Remote Desktop
// port, F: sign-in after restart), the mapping of a clicked item to its TrayAction, and the icon
// animation. The model draws through a TraySurface; the Win32 tray is one, tests use a fake.
// Everything runs on the UI thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_event.hpp"
#include "app/tray_status.hpp"

namespace orvane::app {

// Every item of the menus that keeps an identity (separators have none).
enum class TrayItem : std::uint8_t {
  PhoneStatus,
  OutsideStatus,
  RemoteScreenStatus,
  NewPhone,
  Phones,  // submenu "짝 맺은 폰"
  ScreenView,
  Remote,
  RemoteAccesses,
  Rdp,
  RdpAccesses,
  LaunchAtLogin,
  Info,  // submenu "정보"
  Version,
  Privacy,
  Guide,
  Notices,
  Quit,
  Firewall,  // hidden item D
  RdpPort,   // hidden item E
  SignIn,    // hidden item F
};
inline constexpr std::size_t tray_item_count = 20;

// The identifier a click reports for a fixed item ("quit", "screen_view", ...); phone items have
// identifiers of their own ("phone.<n>").
std::string_view tray_item_id(TrayItem item);
std::optional<TrayItem> tray_item_from_id(std::string_view id);

enum class TrayEntryKind : std::uint8_t { Plain, Check, Submenu, Separator };

// One row of a menu as it is created. `item` is empty for a separator.
struct TrayMenuEntry {
  std::optional<TrayItem> item;
  TrayEntryKind kind = TrayEntryKind::Plain;
  std::string_view text;
  bool enabled = true;
  bool checked = false;
};

// The main menu with D, E and F left out (15 rows), the submenu "정보" (5 rows), and D, E, F as
// they are created (not in any menu yet).
std::span<const TrayMenuEntry> tray_main_menu();
std::span<const TrayMenuEntry> tray_info_menu();
std::span<const TrayMenuEntry> tray_hidden_items();

// Position in the main menu at which D, E and F are inserted: right after the status lines.
inline constexpr std::size_t tray_hidden_items_position = 3;

// One item of the submenu "짝 맺은 폰", text already escaped for the menu.
struct TrayPhoneItem {
  std::string id;
  std::string text;
  bool enabled = true;
  friend bool operator==(const TrayPhoneItem&, const TrayPhoneItem&) = default;
};

// Which icon to show: the still icon, or frame `frame` of animation set `set` (0 connected,
// 1 viewing, 2 connected through the relay, 3 viewing through the relay).
struct TrayIconChoice {
  std::optional<std::uint8_t> set;
  std::size_t frame = 0;
  friend bool operator==(const TrayIconChoice&, const TrayIconChoice&) = default;
};

// What the model draws on. Every call may fail; the model ignores failures (the next forced
// redraw rewrites everything). Texts are UTF-8.
class TraySurface {
 public:
  virtual ~TraySurface() = default;
  // Frames in each of the four animation sets (1 or 3).
  virtual std::array<std::size_t, 4> frame_counts() const = 0;
  virtual bool set_icon(const TrayIconChoice& icon) = 0;
  virtual bool set_tooltip(std::string_view text) = 0;
  virtual bool set_text(TrayItem item, std::string_view text) = 0;
  virtual bool set_checked(TrayItem item, bool on) = 0;
  // The mark as the menu holds it now: a click on a check item flips it before it is reported.
  virtual bool is_checked(TrayItem item) const = 0;
  // D, E or F into the main menu at `position`, or out of it.
  virtual bool insert_item(TrayItem item, std::size_t position) = 0;
  virtual bool remove_item(TrayItem item) = 0;
  // Replaces every item of the submenu "짝 맺은 폰".
  virtual bool set_phone_items(std::span<const TrayPhoneItem> items) = 0;
};

using TrayClock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds tray_frame_interval{350};

class TrayMenu {
 public:
  // The surface shows the menus of tray_main_menu() with their first texts, the tooltip
  // "Orvane PC" and the still icon.
  explicit TrayMenu(std::unique_ptr<TraySurface> surface);

  // Redraws from a snapshot; an unchanged snapshot touches nothing, and the phone submenu is
  // rebuilt only when the phone list changed.
  void update_tray(const TrayStatus& status);
  // Forgets the last snapshot and redraws everything (puts refused check marks back).
  void update_tray_forced(const TrayStatus& status);

  // D: empty hides it.
  void show_firewall_item(std::optional<FirewallClass> firewall_class);
  // E: Closed hides it.
  void show_rdp_port_item(RdpPortExposure exposure);
  // F: empty hides it.
  void show_sign_in_item(std::optional<std::string> text);

  // The action of a clicked item; unknown, stale and placeholder items give Nothing.
  TrayAction menu_action(std::string_view item_id) const;

  // Puts the icon of the current state and frame counter.
  void show_icon_frame();

  // Main-menu position of D, E or F while shown.
  std::optional<std::size_t> hidden_item_position(TrayItem item) const;

  TraySurface& surface() { return *surface_; }
  const TraySurface& surface() const { return *surface_; }

 private:
  friend std::optional<TrayClock::time_point> next_icon_frame(std::optional<TrayClock::time_point>& deadline,
                                                              TrayMenu* tray, TrayClock::time_point now);

  struct PhoneEntry {
    std::string device_id;  // empty for the placeholder
    std::string item_id;
    std::string name;       // unescaped
  };

  std::unique_ptr<TraySurface> surface_;
  std::array<std::size_t, 4> frame_counts_{};
  std::vector<PhoneEntry> phone_entries_;
  std::uint64_t next_phone_serial_ = 0;
  std::optional<TrayStatus> last_shown_;
  std::uint8_t icon_state_ = 2;  // 2 still, else the viewing flag
  bool orange_ = false;
  std::uint64_t frame_counter_ = 0;
  std::optional<FirewallClass> firewall_class_;
  RdpPortExposure exposure_ = RdpPortExposure::Closed;
  std::optional<std::string> sign_in_text_;
};

// Steps the animation: the next instant the loop must wake for, or none while the icon is
// still. The first deadline after the icon starts moving only schedules; each passed deadline
// shows the next frame. Without a tray the deadline is returned unchanged.
std::optional<TrayClock::time_point> next_icon_frame(std::optional<TrayClock::time_point>& deadline, TrayMenu* tray,
                                                     TrayClock::time_point now);

// The three status lines (also the status box's text).
std::string phone_status_text(const TrayStatus& status);
std::string outside_status_text(const TrayStatus& status);
std::string remote_screen_status_text(const TrayStatus& status);

// Texts of D and E for a value to show.
std::string_view firewall_item_text(FirewallClass firewall_class);
std::string_view rdp_port_item_text(RdpPortExposure exposure);

// The text of F while Windows won't sign the user in again after a restart.
inline constexpr std::string_view sign_in_item_text = "다시 켜진 뒤에는 로그인해야 접속됩니다...";

// "Orvane PC - <text>", cut at whole characters to at most 127 UTF-16 units.
std::string clip_tooltip_text(std::string_view text);

// "&" doubled, so a menu shows it instead of taking it as a mnemonic marker.
std::string escape_ampersands(std::string_view text);

// UTF-16 of a UTF-8 text, cut before the first character that would make it reach `capacity`
// units (room left for a terminator; never half a surrogate pair). Malformed bytes become U+FFFD.
std::u16string utf16_cut(std::string_view text, std::size_t capacity);

}  // namespace orvane::app
