#include "app/win32/win_tray.hpp"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "app/win32/resource_ids.h"

namespace orvane::app::win32 {
namespace {

constexpr wchar_t window_class_name[] = L"OrvaneTrayWindow";
constexpr UINT fixed_command_base = 1000;
constexpr UINT phone_command_first = 2000;
constexpr UINT phone_command_last = 60000;

// The window and icon a balloon goes to: the live tray's, if any.
std::atomic<HWND> balloon_window{nullptr};

struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

struct DcReleaser {
  void operator()(HDC dc) const { ReleaseDC(nullptr, dc); }
};
using ScreenDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcReleaser>;

std::wstring widen(std::string_view text, std::size_t capacity = std::wstring::npos) {
  const std::u16string units = utf16_cut(text, capacity);
  return std::wstring(units.begin(), units.end());
}

template <std::size_t N>
void copy_into(wchar_t (&target)[N], std::string_view text) {
  const std::wstring wide = widen(text, N);
  std::copy(wide.begin(), wide.end(), target);
  target[wide.size()] = L'\0';
}

std::string last_error_text(std::string_view what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

std::expected<void, std::string> register_window_class(WNDPROC proc) {
  static std::once_flag once;
  static DWORD error = 0;
  std::call_once(once, [&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class_name;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) error = GetLastError();
  });
  if (error != 0) return std::unexpected("tray window class not registered (error " + std::to_string(error) + ")");
  return {};
}

std::span<const std::uint8_t> resource_bytes(int id) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return {};
  return {static_cast<const std::uint8_t*>(data), size};
}

}  // namespace

std::expected<TrayIconFiles, std::string> embedded_tray_icon_files() {
  TrayIconFiles files{resource_bytes(ORVANE_STILL_ICON_FILE), resource_bytes(ORVANE_CONNECTED_ICON_FILE),
                      resource_bytes(ORVANE_VIEWING_ICON_FILE)};
  if (files.still.empty() || files.connected.empty() || files.viewing.empty()) {
    return std::unexpected(std::string("icon files missing from the program"));
  }
  return files;
}

int small_icon_size() {
  const int size = GetSystemMetrics(SM_CXSMICON);
  return size > 0 ? size : 16;
}

std::expected<IconHandle, std::string> icon_from_rgba(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return std::unexpected(std::string("icon pixels don't fit their size"));
  }
  const int w = static_cast<int>(image.width);
  const int h = static_cast<int>(image.height);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = w;
  header.bV5Height = -h;  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  ScreenDc dc(GetDC(nullptr));
  BitmapHandle colour(
      CreateDIBSection(dc.get(), reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!colour || bits == nullptr) return std::unexpected(last_error_text("icon bitmap not created"));
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  GdiFlush();
  // The alpha channel decides what shows; the mask only has to exist (all bits clear).
  const std::vector<std::uint8_t> mask_bits(static_cast<std::size_t>((w + 15) / 16 * 2) * h, 0);
  BitmapHandle mask(CreateBitmap(w, h, 1, 1, mask_bits.data()));
  if (!mask) return std::unexpected(last_error_text("icon mask not created"));
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask.get();
  info.hbmColor = colour.get();
  IconHandle icon(CreateIconIndirect(&info));
  if (!icon) return std::unexpected(last_error_text("icon not created"));
  return icon;
}

std::expected<IconHandle, std::string> load_still_icon(std::span<const std::uint8_t> ico, int size) {
  auto image = decode_ico_entry(ico, static_cast<std::uint32_t>(std::max(size, 1)));
  if (!image) return std::unexpected(image.error());
  return icon_from_rgba(*image);
}

std::expected<std::vector<IconHandle>, std::string> load_tray_icon_frames(int size, std::span<const std::uint8_t> ico,
                                                                          bool tint) {
  auto image = decode_ico_entry(ico, static_cast<std::uint32_t>(std::max(size, 1)));
  if (!image) return std::unexpected(image.error());
  if (tint) image->rgba = tint_icon_orange(image->rgba, image->width, image->height);
  std::vector<IconHandle> icons;
  for (auto& frame : icon_animation_frames(image->rgba, image->width, image->height)) {
    auto icon = icon_from_rgba(RgbaImage{std::move(frame), image->width, image->height});
    if (!icon) return std::unexpected(icon.error());
    icons.push_back(std::move(*icon));
  }
  return icons;
}

std::expected<TrayIcons, std::string> load_tray_icons(int size, const TrayIconFiles& files) {
  TrayIcons icons;
  auto still = load_still_icon(files.still, size);
  if (!still) return std::unexpected(still.error());
  icons.still = std::move(*still);
  // Connected, viewing, then both tinted: the frame sets' order.
  const std::span<const std::uint8_t> sources[] = {files.connected, files.viewing};
  for (std::size_t set = 0; set < 4; ++set) {
    auto frames = load_tray_icon_frames(size, sources[set % 2], set >= 2);
    if (!frames) return std::unexpected(frames.error());
    icons.sets[set] = std::move(*frames);
  }
  return icons;
}

WinTray::WinTray(TrayIcons icons, TrayClickCallback on_click)
    : icons_(std::move(icons)), on_click_(std::move(on_click)), next_phone_command_(phone_command_first) {}

std::expected<std::unique_ptr<WinTray>, std::string> WinTray::create(TrayIcons icons, TrayClickCallback on_click) {
  if (!icons.still) return std::unexpected(std::string("no still icon"));
  for (const auto& set : icons.sets) {
    if (set.empty()) return std::unexpected(std::string("an animation set has no frames"));
  }
  if (auto registered = register_window_class(&WinTray::window_proc); !registered) {
    return std::unexpected(registered.error());
  }
  std::unique_ptr<WinTray> tray(new WinTray(std::move(icons), std::move(on_click)));
  HWND window = CreateWindowExW(0, window_class_name, L"Orvane PC", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), tray.get());
  if (window == nullptr) return std::unexpected(last_error_text("tray window not created"));
  tray->window_.reset(window);
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

  tray->main_menu_.reset(CreatePopupMenu());
  tray->phone_menu_ = CreatePopupMenu();
  tray->info_menu_ = CreatePopupMenu();
  if (!tray->main_menu_ || tray->phone_menu_ == nullptr || tray->info_menu_ == nullptr) {
    if (tray->phone_menu_) DestroyMenu(tray->phone_menu_);
    if (tray->info_menu_) DestroyMenu(tray->info_menu_);
    return std::unexpected(last_error_text("tray menu not created"));
  }
  bool phone_attached = false;
  bool info_attached = false;
  auto append = [&](HMENU menu, const TrayMenuEntry& entry) {
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    if (entry.kind == TrayEntryKind::Separator) {
      mii.fMask = MIIM_FTYPE;
      mii.fType = MFT_SEPARATOR;
      return InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &mii) != FALSE;
    }
    const auto index = static_cast<std::size_t>(*entry.item);
    tray->texts_[index] = widen(entry.text);
    tray->kinds_[index] = entry.kind;
    tray->shown_[index] = true;
    mii.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_ID | MIIM_STATE;
    mii.fType = MFT_STRING;
    mii.wID = command_id(*entry.item);
    mii.dwTypeData = tray->texts_[index].data();
    mii.fState = (entry.enabled ? MFS_ENABLED : MFS_DISABLED) | (entry.checked ? MFS_CHECKED : MFS_UNCHECKED);
    if (entry.kind == TrayEntryKind::Submenu) {
      mii.fMask |= MIIM_SUBMENU;
      mii.hSubMenu = *entry.item == TrayItem::Phones ? tray->phone_menu_ : tray->info_menu_;
    }
    if (InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &mii) == FALSE) return false;
    if (entry.kind == TrayEntryKind::Submenu) (*entry.item == TrayItem::Phones ? phone_attached : info_attached) = true;
    return true;
  };
  bool appended = true;
  for (const auto& entry : tray_info_menu()) appended = appended && append(tray->info_menu_, entry);
  for (const auto& entry : tray_main_menu()) appended = appended && append(tray->main_menu_.get(), entry);
  if (!phone_attached) DestroyMenu(tray->phone_menu_);
  if (!info_attached) DestroyMenu(tray->info_menu_);
  if (!appended || !phone_attached || !info_attached) return std::unexpected(last_error_text("tray menu item not added"));
  for (const auto& entry : tray_hidden_items()) {
    const auto index = static_cast<std::size_t>(*entry.item);
    tray->texts_[index] = widen(entry.text);
    tray->kinds_[index] = entry.kind;
  }

  tray->current_icon_ = tray->icons_.still.get();
  tray->tooltip_ = L"Orvane PC";
  if (!tray->notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP, tray->current_icon_)) {
    return std::unexpected(std::string("notification-area icon not added"));
  }
  tray->icon_added_ = true;
  balloon_window.store(window);
  return tray;
}

WinTray::~WinTray() {
  HWND window = window_.get();
  balloon_window.compare_exchange_strong(window, nullptr);
  if (icon_added_) notify(NIM_DELETE, 0, nullptr);
  if (window_) {
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    window_.reset();
  }
}

UINT WinTray::command_id(TrayItem item) { return fixed_command_base + static_cast<UINT>(item); }

UINT WinTray::phone_command_id(std::string_view item_id) const {
  for (const auto& phone : phone_commands_) {
    if (phone.item_id == item_id) return phone.command;
  }
  return 0;
}

bool WinTray::notify(DWORD action, UINT flags, HICON icon) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_.get();
  data.uID = tray_icon_id;
  data.uFlags = flags;
  data.uCallbackMessage = tray_callback_message;
  data.hIcon = icon;
  const std::size_t length = std::min(tooltip_.size(), std::size(data.szTip) - 1);
  std::copy_n(tooltip_.begin(), length, data.szTip);
  data.szTip[length] = L'\0';
  return Shell_NotifyIconW(action, &data) != FALSE;
}

std::array<std::size_t, 4> WinTray::frame_counts() const {
  return {icons_.sets[0].size(), icons_.sets[1].size(), icons_.sets[2].size(), icons_.sets[3].size()};
}

bool WinTray::set_icon(const TrayIconChoice& icon) {
  HICON handle = icons_.still.get();
  if (icon.set) {
    if (*icon.set >= icons_.sets.size()) return false;
    const auto& set = icons_.sets[*icon.set];
    if (icon.frame >= set.size()) return false;
    handle = set[icon.frame].get();
  }
  current_icon_ = handle;
  return notify(NIM_MODIFY, NIF_ICON, handle);
}

bool WinTray::set_tooltip(std::string_view text) {
  tooltip_ = widen(text, 128);
  return notify(NIM_MODIFY, NIF_TIP, nullptr);
}

bool WinTray::set_text(TrayItem item, std::string_view text) {
  const auto index = static_cast<std::size_t>(item);
  texts_[index] = widen(text);
  if (!shown_[index]) return true;
  MENUITEMINFOW mii{};
  mii.cbSize = sizeof mii;
  mii.fMask = MIIM_STRING;
  mii.dwTypeData = texts_[index].data();
  return SetMenuItemInfoW(main_menu_.get(), command_id(item), FALSE, &mii) != FALSE;
}

bool WinTray::set_checked(TrayItem item, bool on) {
  return CheckMenuItem(main_menu_.get(), command_id(item), MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED)) !=
         static_cast<DWORD>(-1);
}

bool WinTray::is_checked(TrayItem item) const {
  const UINT state = GetMenuState(main_menu_.get(), command_id(item), MF_BYCOMMAND);
  return state != static_cast<UINT>(-1) && (state & MF_CHECKED) != 0;
}

bool WinTray::insert_item(TrayItem item, std::size_t position) {
  const auto index = static_cast<std::size_t>(item);
  if (shown_[index]) return false;
  MENUITEMINFOW mii{};
  mii.cbSize = sizeof mii;
  mii.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_ID | MIIM_STATE;
  mii.fType = MFT_STRING;
  mii.wID = command_id(item);
  mii.fState = MFS_ENABLED;
  mii.dwTypeData = texts_[index].data();
  if (InsertMenuItemW(main_menu_.get(), static_cast<UINT>(position), TRUE, &mii) == FALSE) return false;
  shown_[index] = true;
  return true;
}

bool WinTray::remove_item(TrayItem item) {
  const auto index = static_cast<std::size_t>(item);
  if (!shown_[index]) return false;
  if (RemoveMenu(main_menu_.get(), command_id(item), MF_BYCOMMAND) == FALSE) return false;
  shown_[index] = false;
  return true;
}

bool WinTray::set_phone_items(std::span<const TrayPhoneItem> items) {
  while (GetMenuItemCount(phone_menu_) > 0) {
    if (DeleteMenu(phone_menu_, 0, MF_BYPOSITION) == FALSE) break;
  }
  phone_commands_.clear();
  bool all = true;
  for (const TrayPhoneItem& phone : items) {
    const UINT command = next_phone_command_;
    next_phone_command_ = next_phone_command_ >= phone_command_last ? phone_command_first : next_phone_command_ + 1;
    std::wstring text = widen(phone.text);
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_ID | MIIM_STATE;
    mii.fType = MFT_STRING;
    mii.wID = command;
    mii.fState = phone.enabled ? MFS_ENABLED : MFS_DISABLED;
    mii.dwTypeData = text.data();
    if (InsertMenuItemW(phone_menu_, GetMenuItemCount(phone_menu_), TRUE, &mii) == FALSE) {
      all = false;
      continue;
    }
    phone_commands_.push_back({command, phone.id});
  }
  return all;
}

LRESULT CALLBACK WinTray::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<WinTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray != nullptr && tray->window_.get() == window) return tray->handle(message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT WinTray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == tray_callback_message) {
    const UINT event = LOWORD(lparam);
    if (event == WM_RBUTTONUP || event == WM_CONTEXTMENU) open_menu();
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    on_command(LOWORD(wparam));
    return 0;
  }
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    // The shell came back (Explorer restarted): its icons are gone, ours is added again.
    icon_added_ = notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP, current_icon_);
    return 0;
  }
  return DefWindowProcW(window_.get(), message, wparam, lparam);
}

void WinTray::open_menu() {
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window_.get());
  TrackPopupMenuEx(main_menu_.get(), TPM_RIGHTBUTTON, at.x, at.y, window_.get(), nullptr);
  PostMessageW(window_.get(), WM_NULL, 0, 0);
}

void WinTray::on_command(UINT id) {
  std::string item_id;
  if (id >= fixed_command_base && id < fixed_command_base + tray_item_count) {
    const auto item = static_cast<TrayItem>(id - fixed_command_base);
    if (!shown_[static_cast<std::size_t>(item)]) return;
    // Like any check item: the mark flips first, the click reports the state the user asked for.
    if (kinds_[static_cast<std::size_t>(item)] == TrayEntryKind::Check) set_checked(item, !is_checked(item));
    item_id = tray_item_id(item);
  } else {
    for (const auto& phone : phone_commands_) {
      if (phone.command == id) item_id = phone.item_id;
    }
    if (item_id.empty()) return;
  }
  if (on_click_) on_click_(std::move(item_id));
}

std::expected<TrayMenu, std::string> build_tray(int icon_size, const TrayIconFiles& files,
                                                TrayClickCallback on_click) {
  auto icons = load_tray_icons(icon_size, files);
  if (!icons) return std::unexpected(icons.error());
  auto tray = WinTray::create(std::move(*icons), std::move(on_click));
  if (!tray) return std::unexpected(tray.error());
  return TrayMenu(std::move(*tray));
}

std::expected<TrayMenu, std::string> build_tray(int icon_size, TrayClickCallback on_click) {
  auto files = embedded_tray_icon_files();
  if (!files) return std::unexpected(files.error());
  return build_tray(icon_size, *files, std::move(on_click));
}

bool show_balloon(std::string_view title, std::string_view text) {
  HWND window = balloon_window.load();
  if (window == nullptr) return false;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = tray_icon_id;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  copy_into(data.szInfo, text);
  copy_into(data.szInfoTitle, title);
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

}  // namespace orvane::app::win32
