#include "app/window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace orvane::app {

float dpi_scale(unsigned dpi) { return static_cast<float>(std::max(dpi, 96u)) / 96.0f; }

int to_pixels(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

PixelPoint centred_origin(const PixelRect& work, int cx, int cy) {
  // Wide arithmetic: a saturated size must not overflow the subtraction.
  const auto x = static_cast<long long>(work.left) + (static_cast<long long>(work.right) - work.left - cx) / 2;
  const auto y = static_cast<long long>(work.top) + (static_cast<long long>(work.bottom) - work.top - cy) / 2;
  auto clamp = [](long long v) {
    return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  return {clamp(x), clamp(y)};
}

ConfirmButtons confirm_button_rects(const PixelRect& client, float s) {
  const int b = client.bottom - dip(28, s);
  const int t = b - dip(56, s);
  const int c = (client.left + client.right) / 2;
  return {{client.left + dip(32, s), t, c - dip(8, s), b}, {c + dip(8, s), t, client.right - dip(32, s), b}};
}

PixelRect close_button_rect(const PixelRect& client, float s) {
  return {client.right - dip(150, s), client.bottom - dip(18, s) - dip(46, s), client.right - dip(20, s),
          client.bottom - dip(18, s)};
}

PixelRect remaining_time_rect(const PixelRect& client, float s) {
  return {client.left + dip(338, s), client.top + dip(210, s), client.right - dip(16, s),
          client.top + dip(210 + 28, s)};
}

PixelRect qr_square_rect(const PixelRect& client, float s) {
  return {client.left + dip(28, s), client.top + dip(70, s), client.left + dip(318, s), client.top + dip(360, s)};
}

int qr_square_size(float s) { return std::min(dip(318, s) - dip(28, s), dip(360, s) - dip(70, s)); }

QrLayout qr_layout(int width, int size) {
  const int n = width + 8;
  int m = n > 0 ? size / n : 1;
  if (m < 2) m = 1;
  return {n, m, (size - n * m) / 2};
}

std::string remaining_time_text(std::chrono::steady_clock::duration left) {
  const auto secs = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(left).count());
  const auto sec = secs % 60;
  return std::to_string(secs / 60) + (sec < 10 ? ":0" : ":") + std::to_string(sec);
}

std::string phone_label(std::string_view phone_name) { return "\"" + std::string(phone_name) + "\" 폰"; }

std::string code_window_text(std::string_view code) {
  if (code.size() <= 3) return std::string(code);
  return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3));
}

std::string spaced_check_code(std::string_view check_code) {
  std::string out;
  for (char c : check_code) {
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

std::string join_addresses(const std::vector<core::Ipv4Address>& addresses) {
  std::string out;
  for (const auto& a : addresses) {
    if (!out.empty()) out += ", ";
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i != 0) out += '.';
      out += std::to_string(a[i]);
    }
  }
  return out;
}

PixelRect countdown_button_rect(const PixelRect& client, float s) {
  const int centre = (client.left + client.right) / 2;
  return {centre - dip(110, s), client.bottom - dip(80, s), centre + dip(110, s), client.bottom - dip(24, s)};
}

}  // namespace orvane::app
