#pragma once
// Pixel geometry shared by the pairing and countdown windows. Sizes are given in device-independent
// pixels (DIP) and scaled by s = max(dpi, 96) / 96; every conversion truncates toward zero,
// saturates at the int range and turns NaN into 0, so a broken DPI value never gives a wild size.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/platform.hpp"

namespace orvane::app {

// (left, top, right, bottom); hit tests treat it as half-open.
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct PixelPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

inline bool contains(const PixelRect& r, int x, int y) {
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

// The scale factor of a window's DPI; below 96 the window is drawn at 96.
float dpi_scale(unsigned dpi);

// trunc(v), the largest (smallest) int beyond the range, 0 for NaN.
int to_pixels(double v);

// A DIP value at scale s.
inline int dip(double v, float s) { return to_pixels(v * static_cast<double>(s)); }

// Where a window of cx x cy pixels is placed to sit centred in the work area.
PixelPoint centred_origin(const PixelRect& work, int cx, int cy);

// ---- pairing window ----------------------------------------------------------------------------

struct ConfirmButtons {
  PixelRect reject;
  PixelRect allow;
  friend bool operator==(const ConfirmButtons&, const ConfirmButtons&) = default;
};

// [거절] and [연결 허용] along the bottom of the confirm views.
ConfirmButtons confirm_button_rects(const PixelRect& client, float s);
// "닫기" of the QR view.
PixelRect close_button_rect(const PixelRect& client, float s);
// The "남은 시간" line, repainted every 500 ms.
PixelRect remaining_time_rect(const PixelRect& client, float s);
// The white square the QR code is drawn in.
PixelRect qr_square_rect(const PixelRect& client, float s);

// A QR code of `width` modules with its quiet zone of four modules laid into a square of `size`
// pixels: n modules per side, m pixels per module, o pixels of offset that centre it.
struct QrLayout {
  int n = 0;
  int m = 0;
  int o = 0;
  friend bool operator==(const QrLayout&, const QrLayout&) = default;
};
QrLayout qr_layout(int width, int size);
// The side of the square that qr_layout fills at scale s.
int qr_square_size(float s);

// "m:ss" of the whole seconds left; 0:00 once the deadline has passed.
std::string remaining_time_text(std::chrono::steady_clock::duration left);

// "\"name\" 폰": how the pairing window names the phone.
std::string phone_label(std::string_view phone_name);
// "123456" -> "123 456", the large number of the code window.
std::string code_window_text(std::string_view code);
// "1234" -> "1 2 3 4", the check code of a scanned QR window.
std::string spaced_check_code(std::string_view check_code);
// Dotted quads joined by ", ".
std::string join_addresses(const std::vector<core::Ipv4Address>& addresses);

// ---- countdown window ---------------------------------------------------------------------------

// The cancel button of the countdown window, 220 x 56 DIP, centred 24 DIP above the bottom.
PixelRect countdown_button_rect(const PixelRect& client, float s);

}  // namespace orvane::app
