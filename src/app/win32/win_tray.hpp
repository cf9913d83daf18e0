#pragma once
// The Win32 tray: a hidden window of class "OrvaneTrayWindow" that owns the notification-area
// icon and the real popup menu. The icon's callback (WM_APP) opens the menu on a right click;
// a chosen item flips its check mark first and is then reported by its identifier through the
// callback given at construction. Balloons go through the same window and icon.
// Create, use and destroy it on the UI thread, which must run a message loop.

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/tray_icons.hpp"
#include "app/tray_menu.hpp"

namespace orvane::app::win32 {

struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct MenuDeleter {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

struct WindowDeleter {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using WindowHandle = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter>;

// Gets the clicked item's identifier (tray_item_id or a phone item's).
using TrayClickCallback = std::function<void(std::string item_id)>;

// The three icon files (still, connected, viewing).
struct TrayIconFiles {
  std::span<const std::uint8_t> still;
  std::span<const std::uint8_t> connected;
  std::span<const std::uint8_t> viewing;
};

// The files compiled into orvane-pc.exe (its resources), or an error when they are missing.
std::expected<TrayIconFiles, std::string> embedded_tray_icon_files();

// The system's small-icon width, 16 when it reports none.
int small_icon_size();

// An icon from RGBA pixels.
std::expected<IconHandle, std::string> icon_from_rgba(const RgbaImage& image);
std::expected<IconHandle, std::string> load_still_icon(std::span<const std::uint8_t> ico, int size);
// One frame set: the entry for `size`, tinted when asked, cut into its animation frames.
std::expected<std::vector<IconHandle>, std::string> load_tray_icon_frames(int size, std::span<const std::uint8_t> ico,
                                                                          bool tint);

// The prepared icons of the tray: the still one and the four frame sets.
struct TrayIcons {
  IconHandle still;
  std::array<std::vector<IconHandle>, 4> sets;
};
std::expected<TrayIcons, std::string> load_tray_icons(int size, const TrayIconFiles& files);

// The notification-area icon's identifier on the tray window.
inline constexpr UINT tray_icon_id = 1;
inline constexpr UINT tray_callback_message = WM_APP;

class WinTray final : public TraySurface {
 public:
  // The window, the menus and the icon; the first error met.
  static std::expected<std::unique_ptr<WinTray>, std::string> create(TrayIcons icons, TrayClickCallback on_click);
  ~WinTray() override;
  WinTray(const WinTray&) = delete;
  WinTray& operator=(const WinTray&) = delete;

  std::array<std::size_t, 4> frame_counts() const override;
  bool set_icon(const TrayIconChoice& icon) override;
  bool set_tooltip(std::string_view text) override;
  bool set_text(TrayItem item, std::string_view text) override;
  bool set_checked(TrayItem item, bool on) override;
  bool is_checked(TrayItem item) const override;
  bool insert_item(TrayItem item, std::size_t position) override;
  bool remove_item(TrayItem item) override;
  bool set_phone_items(std::span<const TrayPhoneItem> items) override;

  HWND window() const { return window_.get(); }
  HMENU main_menu() const { return main_menu_.get(); }
  HMENU phone_menu() const { return phone_menu_; }
  // The WM_COMMAND identifier of a fixed item.
  static UINT command_id(TrayItem item);
  // The WM_COMMAND identifier of a phone item by its identifier, 0 when there is none.
  UINT phone_command_id(std::string_view item_id) const;

 private:
  WinTray(TrayIcons icons, TrayClickCallback on_click);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void open_menu();
  void on_command(UINT id);
  bool notify(DWORD action, UINT flags, HICON icon);

  TrayIcons icons_;
  TrayClickCallback on_click_;
  WindowHandle window_;
  MenuHandle main_menu_;
  HMENU phone_menu_ = nullptr;  // owned by main_menu_
  HMENU info_menu_ = nullptr;   // owned by main_menu_
  // D, E and F while out of the menu are kept as their texts only.
  std::array<std::wstring, tray_item_count> texts_;
  std::array<bool, tray_item_count> shown_{};
  std::array<TrayEntryKind, tray_item_count> kinds_{};
  struct PhoneCommand {
    UINT command;
    std::string item_id;
  };
  std::vector<PhoneCommand> phone_commands_;
  UINT next_phone_command_;
  std::wstring tooltip_;
  HICON current_icon_ = nullptr;
  bool icon_added_ = false;
  UINT taskbar_created_ = 0;
};

// Builds the tray from the embedded icon files (or the given ones) at `icon_size`.
std::expected<TrayMenu, std::string> build_tray(int icon_size, TrayClickCallback on_click);
std::expected<TrayMenu, std::string> build_tray(int icon_size, const TrayIconFiles& files, TrayClickCallback on_click);

// A balloon on the program's tray icon; false while there is no tray icon or it can't be shown.
// Texts are cut at whole characters (title 63, text 255 UTF-16 units).
bool show_balloon(std::string_view title, std::string_view text);

}  // namespace orvane::app::win32
