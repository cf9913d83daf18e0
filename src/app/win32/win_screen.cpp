#include "app/win32/win_screen.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>

#include "app/capture_geometry.hpp"
#include "app/record_input_sink.hpp"

namespace orvane::app {
namespace {

struct DesktopCloser {
  void operator()(HDESK desk) const { ::CloseDesktop(desk); }
};
using DesktopHandle = std::unique_ptr<std::remove_pointer_t<HDESK>, DesktopCloser>;

// GetDC(nullptr) pairs with ReleaseDC(nullptr, dc).
struct ScreenDcReleaser {
  void operator()(HDC dc) const { ::ReleaseDC(nullptr, dc); }
};
using ScreenDc = std::unique_ptr<std::remove_pointer_t<HDC>, ScreenDcReleaser>;

struct MemoryDcDeleter {
  void operator()(HDC dc) const { ::DeleteDC(dc); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, MemoryDcDeleter>;

struct GdiObjectDeleter {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;

// Selects an object into a DC for its lifetime; declared after the object and the DC, so it is
// undone before either goes.
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
  ~Selection() {
    if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

core::ScreenRect to_screen_rect(const RECT& r) { return rect_from_edges(r.left, r.top, r.right, r.bottom); }

std::optional<BitmapSize> bitmap_size(HBITMAP bitmap) {
  if (!bitmap) return std::nullopt;
  BITMAP info{};
  if (::GetObjectW(bitmap, sizeof info, &info) == 0) return std::nullopt;
  return BitmapSize{info.bmWidth, info.bmHeight};
}

int to_int(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The cursor as it is now, drawn into the picture; a cursor that cannot be read is left out.
void draw_cursor(HDC memory_dc, const core::ScreenRect& rect, std::uint32_t out_width, std::uint32_t out_height,
                 std::optional<std::uint16_t> cursor_min, std::uint8_t zoom) {
  CURSORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetCursorInfo(&info) || !(info.flags & CURSOR_SHOWING) || !info.hCursor) return;

  CursorImage image;
  ICONINFO icon{};
  if (::GetIconInfo(info.hCursor, &icon)) {
    // GetIconInfo hands over copies of both bitmaps: ours to delete.
    const Bitmap colour(icon.hbmColor);
    const Bitmap mask(icon.hbmMask);
    image.native_size = cursor_native_size(bitmap_size(icon.hbmColor), bitmap_size(icon.hbmMask));
    image.hotspot_x = static_cast<std::int32_t>(std::min<DWORD>(icon.xHotspot, 0x7FFF'FFFF));
    image.hotspot_y = static_cast<std::int32_t>(std::min<DWORD>(icon.yHotspot, 0x7FFF'FFFF));
  }
  const auto at = place_cursor(rect, out_width, out_height, {info.ptScreenPos.x, info.ptScreenPos.y}, image,
                               cursor_min, zoom);
  const int side = static_cast<int>(at.size);
  ::DrawIconEx(memory_dc, to_int(at.x), to_int(at.y), info.hCursor, side, side, 0, nullptr, DI_NORMAL);
}

BOOL CALLBACK collect_monitor_rect(HMONITOR, HDC, LPRECT rect, LPARAM data) {
  auto* rects = reinterpret_cast<std::vector<core::ScreenRect>*>(data);
  if (rect) rects->push_back(to_screen_rect(*rect));
  return TRUE;
}

}  // namespace

std::optional<std::u16string> read_input_desktop_name() {
  const DesktopHandle desk(::OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS));
  if (!desk) return std::nullopt;
  wchar_t name[64] = {};
  if (!::GetUserObjectInformationW(desk.get(), UOI_NAME, name, sizeof name, nullptr)) return std::nullopt;
  std::u16string units(name, name + 64);
  units.resize(units.find(u'\0') == std::u16string::npos ? units.size() : units.find(u'\0'));
  return units;
}

bool input_desktop_is_default() {
  const auto name = read_input_desktop_name();
  return name && is_default_desktop_name(*name);
}

std::expected<void, core::ScreenError> capture_screen_gdi(const core::ScreenRect& rect, std::uint32_t out_width,
                                                          std::uint32_t out_height,
                                                          std::optional<std::uint16_t> cursor_min,
                                                          std::uint8_t zoom, core::Pixels& out) {
  if (auto sizes = check_capture_sizes(rect, out_width, out_height); !sizes) return sizes;
  const int ow = static_cast<int>(out_width);
  const int oh = static_cast<int>(out_height);
  const int rw = static_cast<int>(rect.width);
  const int rh = static_cast<int>(rect.height);

  const ScreenDc screen(::GetDC(nullptr));
  if (!screen) return std::unexpected(core::ScreenError::no_screen());
  const MemoryDc memory(::CreateCompatibleDC(screen.get()));
  if (!memory) return std::unexpected(core::ScreenError::failed("CreateDIBSection"));

  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = ow;
  header.bmiHeader.biHeight = -oh;  // rows top-down
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const Bitmap bitmap(::CreateDIBSection(memory.get(), &header, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || !bits) return std::unexpected(core::ScreenError::failed("CreateDIBSection"));
  const Selection selected(memory.get(), bitmap.get());

  // SRCCOPY alone: CAPTUREBLT would make the cursor flicker on the real screen.
  BOOL copied = FALSE;
  if (out_width == rect.width && out_height == rect.height) {
    copied = ::BitBlt(memory.get(), 0, 0, ow, oh, screen.get(), rect.x, rect.y, SRCCOPY);
  } else {
    ::SetStretchBltMode(memory.get(), HALFTONE);
    ::SetBrushOrgEx(memory.get(), 0, 0, nullptr);
    copied = ::StretchBlt(memory.get(), 0, 0, ow, oh, screen.get(), rect.x, rect.y, rw, rh, SRCCOPY);
  }
  if (!copied) return std::unexpected(core::ScreenError::no_screen());

  draw_cursor(memory.get(), rect, out_width, out_height, cursor_min, zoom);
  // The drawing must have reached the bits before they are read.
  ::GdiFlush();

  const auto count = static_cast<std::size_t>(capture_byte_count(out_width, out_height));
  out.resize(count);
  copy_opaque({static_cast<const std::uint8_t*>(bits), count}, out);
  return {};
}

std::expected<core::CursorMonitor, core::ScreenError> WinScreen::cursor_monitor() {
  if (!input_desktop_is_default()) return std::unexpected(core::ScreenError::no_screen());
  POINT cursor{};
  if (!::GetCursorPos(&cursor)) return std::unexpected(core::ScreenError::no_screen());
  const HMONITOR monitor = ::MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(monitor, &info)) return std::unexpected(core::ScreenError::failed("GetMonitorInfoW"));
  return core::CursorMonitor{to_screen_rect(info.rcMonitor), {cursor.x, cursor.y}};
}

std::vector<core::ScreenRect> WinScreen::list_monitors() {
  std::vector<core::ScreenRect> rects;
  ::EnumDisplayMonitors(nullptr, nullptr, collect_monitor_rect, reinterpret_cast<LPARAM>(&rects));
  return rects;
}

std::expected<void, core::ScreenError> WinScreen::capture_rect(const core::ScreenRect& rect, core::Pixels& out) {
  return capture_screen_gdi(rect, rect.width, rect.height, std::nullopt, 0, out);
}

std::expected<void, core::ScreenError> WinScreen::capture_scaled(const core::ScreenRect& rect, std::uint32_t out_width,
                                                                 std::uint32_t out_height, core::Pixels& out) {
  return capture_screen_gdi(rect, out_width, out_height, std::nullopt, 0, out);
}

std::expected<void, core::ScreenError> WinScreen::capture_with_cursor(const core::ScreenRect& rect,
                                                                      std::uint32_t out_width,
                                                                      std::uint32_t out_height,
                                                                      std::optional<std::uint16_t> cursor_min,
                                                                      std::uint8_t zoom, core::Pixels& out) {
  return capture_screen_gdi(rect, out_width, out_height, cursor_min, zoom, out);
}

}  // namespace orvane::app
