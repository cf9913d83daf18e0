#include "app/win32/pair_window_win32.hpp"

#include <windowsx.h>

#include <mutex>
#include <utility>

#include "app/detached_thread.hpp"
#include "app/win32/gdi_draw.hpp"
#include "app/win32/window_support.hpp"

namespace orvane::app::win32 {

namespace {

constexpr UINT_PTR timer_close = 1;
constexpr UINT_PTR timer_allow = 2;
constexpr UINT_PTR timer_expiry = 3;
constexpr int window_width = 680;
constexpr int window_height = 470;

std::once_flag class_registered;

void post_to_window(PairWindow::Handle handle, PairWindowPost post) {
  UINT message = WM_CLOSE;
  switch (post) {
    case PairWindowPost::view_changed: message = wm_pair_view_changed; break;
    case PairWindowPost::success: message = wm_pair_success; break;
    case PairWindowPost::close: message = WM_CLOSE; break;
  }
  PostMessageW(static_cast<HWND>(handle), message, 0, 0);
}

// ---- painting -----------------------------------------------------------------------------------

struct Painter {
  HDC hdc;
  float s;
  PixelRect client;

  // A centred line at (L + 16, T + top, R - 16, T + bottom).
  void line(std::string_view text, double top, double bottom, const wchar_t* face, double size, int weight,
            COLORREF colour) const {
    draw_centered_text(hdc, s, text, {client.left + dip(16, s), client.top + dip(top, s), client.right - dip(16, s),
                                      client.top + dip(bottom, s)},
                       size, weight, colour, face);
  }
  // A left-aligned line of the QR view's right column.
  void column(std::string_view text, double top, double size, int weight, COLORREF colour) const {
    draw_left_text(hdc, s, text, {client.left + dip(338, s), client.top + dip(top, s), client.right - dip(16, s),
                                  client.top + dip(top + 28, s)},
                   size, weight, colour);
  }
};

void paint_qr_code(const Painter& p, const QrInfo& qr) {
  const PixelRect square = qr_square_rect(p.client, p.s);
  fill_rect(p.hdc, square, colour::white);
  const QrLayout layout = qr_layout(qr.width, qr_square_size(p.s));
  HBRUSH dark = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  for (int y = 0; y < qr.width; ++y) {
    for (int x = 0; x < qr.width; ++x) {
      const auto index = static_cast<std::size_t>(y) * static_cast<std::size_t>(qr.width) + static_cast<std::size_t>(x);
      if (index >= qr.modules.size() || qr.modules[index] == 0) continue;
      const int left = square.left + layout.o + (4 + x) * layout.m;
      const int top = square.top + layout.o + (4 + y) * layout.m;
      RECT r{left, top, left + layout.m, top + layout.m};
      FillRect(p.hdc, &r, dark);
    }
  }
}

void paint_qr_view(const Painter& p, const PairWindow& window) {
  p.line("폰으로 이 QR 코드를 찍어 새 폰을 연결합니다", 22, 56, malgun_gothic, 20, 700, colour::strong);
  window.with_qr([&](const QrInfo& qr, PairWindow::Instant now) {
    paint_qr_code(p, qr);
    p.column("1. 폰과 이 PC를 같은 Wi-Fi에 연결합니다.", 70, 16, 400, colour::body);
    p.column("2. 폰의 Orvane 앱에서", 98, 16, 400, colour::body);
    p.column("    연결 → Wi-Fi → [QR로 PC 등록]", 126, 16, 700, colour::body);
    p.column("3. 이 QR 코드를 찍습니다.", 154, 16, 400, colour::body);
    draw_left_text(p.hdc, p.s, "남은 시간 " + remaining_time_text(qr.deadline - now), remaining_time_rect(p.client, p.s),
                   20, 700, colour::strong);
    p.column("QR을 쓸 수 없으면 이 창을 열어 둔 채로", 249.2, 14, 400, colour::muted);
    p.column("폰 앱의 [Wi-Fi 기기 찾기]에서 이 PC를 고르세요.", 277.2, 14, 400, colour::muted);
    p.column("PC 이름: " + qr.pc_name, 305.2, 14, 400, colour::muted);
    if (!qr.addresses.empty()) p.column("주소: " + qr.addresses, 333.2, 14, 400, colour::muted);
  });
  draw_rounded_button(p.hdc, p.s, close_button_rect(p.client, p.s), false, "닫기");
}

void paint(HWND hwnd, const PairWindow& window) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  SetBkMode(hdc, TRANSPARENT);
  const Painter p{hdc, window_scale(hwnd), client_rect(hwnd)};
  fill_rect(hdc, p.client, colour::background);
  fill_rect(hdc, {p.client.left, p.client.top, p.client.right, p.client.top + dip(8, p.s)}, colour::accent);

  const auto snap = window.snapshot();
  const std::string label = phone_label(snap.phone_name);
  switch (snap.view) {
    case PairView::code:
      p.line(label + "에서 짝 맺기를 요청했습니다", 28, 60, malgun_gothic, 19, 400, colour::body);
      p.line(snap.code_text, 76, 256, segoe_semibold, 140, 600, colour::strong);
      p.line("폰에 위 숫자를 입력해 주세요", 272, 308, malgun_gothic, 22, 700, colour::body);
      p.line("숫자가 맞으면 이 창에서 연결을 허용하게 됩니다", 314, 344, malgun_gothic, 16, 400, colour::muted);
      break;
    case PairView::confirm: {
      if (snap.has_qr) {
        p.line(label + "이 QR 코드를 찍었습니다", 28, 64, malgun_gothic, 22, 700, colour::strong);
        p.line(snap.code_text, 72, 168, segoe_semibold, 76, 600, colour::strong);
        p.line("폰에 보이는 숫자가 위와 같으면 [연결 허용]을 눌러 주세요", 178, 208, malgun_gothic, 18, 400, colour::body);
        p.line("숫자가 다르거나 직접 찍지 않았다면 [거절]을 눌러 주세요", 210, 240, malgun_gothic, 18, 700,
               colour::strong);
      } else {
        p.line(label + "에서 숫자가 확인되었습니다", 28, 64, malgun_gothic, 22, 700, colour::strong);
        p.line(snap.code_text, 76, 156, segoe_semibold, 56, 600, colour::muted);
        p.line("방금 폰에서 숫자를 입력하셨다면 [연결 허용]을 눌러 주세요", 170, 200, malgun_gothic, 18, 400,
               colour::body);
        p.line("직접 요청하지 않았다면 [거절]을 눌러 주세요", 202, 232, malgun_gothic, 18, 700, colour::strong);
      }
      const auto buttons = confirm_button_rects(p.client, p.s);
      draw_rounded_button(hdc, p.s, buttons.reject, false, "거절");
      // Light until it accepts clicks: a solid button invites a click that would be ignored.
      draw_rounded_button(hdc, p.s, buttons.allow, window.snapshot().allow_ready, "연결 허용");
      break;
    }
    case PairView::done:
      p.line("✓", 60, 180, segoe_symbol, 96, 700, colour::accent);
      p.line("연결되었습니다", 190, 238, malgun_gothic, 32, 700, colour::strong);
      p.line(label, 246, 278, malgun_gothic, 18, 400, colour::muted);
      break;
    case PairView::qr:
      paint_qr_view(p, window);
      break;
  }
  EndPaint(hwnd, &ps);
}

// ---- the window ---------------------------------------------------------------------------------

LRESULT CALLBACK pair_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  PairWindow* window = state_for_message<PairWindow>(hwnd, message, lparam, [hwnd](PairWindow& w) {
    if (auto again = w.attach(hwnd)) post_to_window(hwnd, *again);
  });
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);

  switch (message) {
    case WM_PAINT:
      paint(hwnd, *window);
      return 0;
    case WM_CLOSE:
      window->close_requested();
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      window->destroyed();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      release_state<PairWindow>(hwnd);
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_KEYDOWN:
      // Escape rejects; Enter does nothing: there is no default button.
      if (wparam != VK_ESCAPE) break;
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_LBUTTONUP: {
      const PixelRect client = client_rect(hwnd);
      const float s = window_scale(hwnd);
      const PairWindow::ClickAreas areas{close_button_rect(client, s), confirm_button_rects(client, s)};
      if (window->click(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), areas) == PairWindow::Click::close) {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    case WM_TIMER:
      if (wparam == timer_close) {
        DestroyWindow(hwnd);
        return 0;
      }
      if (wparam == timer_allow) {
        KillTimer(hwnd, timer_allow);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
      }
      if (wparam == timer_expiry) {
        switch (window->poll_qr_expiry()) {
          case 0: {
            const RECT r = to_rect(remaining_time_rect(client_rect(hwnd), window_scale(hwnd)));
            InvalidateRect(hwnd, &r, TRUE);
            break;
          }
          case 1:
            KillTimer(hwnd, timer_expiry);
            PostMessageW(hwnd, WM_CLOSE, 0, 0);
            break;
          default:
            KillTimer(hwnd, timer_expiry);
            break;
        }
        return 0;
      }
      break;
    case wm_pair_view_changed:
      InvalidateRect(hwnd, nullptr, TRUE);
      if (window->view() == PairView::confirm) SetTimer(hwnd, timer_allow, 1020, nullptr);
      return 0;
    case wm_pair_success:
      InvalidateRect(hwnd, nullptr, TRUE);
      SetTimer(hwnd, timer_close, 1500, nullptr);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void pair_window_thread(std::shared_ptr<PairWindow> window) {
  register_window_class_once(class_registered, pair_window_class, pair_window_proc);
  if (!window->thread_may_create()) return;
  const PixelRect work = work_area_near_cursor();
  const bool is_qr = window->snapshot().has_qr;
  const std::wstring title = widen(is_qr ? "Orvane PC 새 폰 연결" : "Orvane PC 짝 맺기");
  const PixelPoint origin = centred_origin(work, window_width, window_height);
  HWND hwnd = create_state_window(window, [&](void* ref) {
    return CreateWindowExW(WS_EX_TOPMOST, pair_window_class, title.c_str(), WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
                           origin.x, origin.y, window_width, window_height, nullptr, nullptr, GetModuleHandleW(nullptr),
                           ref);
  });
  if (hwnd == nullptr) {
    window->window_gone();
    return;
  }
  const float s = window_scale(hwnd);
  const int cx = dip(window_width, s);
  const int cy = dip(window_height, s);
  const PixelPoint at = centred_origin(work, cx, cy);
  SetWindowPos(hwnd, HWND_TOPMOST, at.x, at.y, cx, cy, 0);
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd);
  if (is_qr) SetTimer(hwnd, timer_expiry, 500, nullptr);
  run_message_loop();
  window->window_gone();
}

std::shared_ptr<PairWindow> start(std::shared_ptr<PairWindow> window) {
  start_needed_thread([window] { pair_window_thread(window); });
  return window;
}

}  // namespace

std::shared_ptr<PairWindow> spawn_pair_window(std::vector<std::uint8_t> modules, int width,
                                              std::chrono::milliseconds validity, std::string pc_name,
                                              const std::vector<core::Ipv4Address>& addresses,
                                              PairWindow::CancelHook cancel_hook) {
  return start(PairWindow::qr_window(std::move(modules), width, validity, std::move(pc_name), addresses,
                                     std::move(cancel_hook), post_to_window));
}

std::shared_ptr<PairWindow> spawn_code_window(std::string phone_name, std::string_view code) {
  return start(PairWindow::code_window(std::move(phone_name), code, post_to_window));
}

std::shared_ptr<PairWindow> PairWindows::open_code_window(std::string phone_name, std::string_view code) {
  return spawn_code_window(std::move(phone_name), code);
}

std::shared_ptr<PairWindow> PairWindows::open_qr_window(std::vector<std::uint8_t> modules, int width,
                                                        std::chrono::milliseconds validity, std::string pc_name,
                                                        const std::vector<core::Ipv4Address>& addresses,
                                                        PairWindow::CancelHook cancel_hook) {
  return spawn_pair_window(std::move(modules), width, validity, std::move(pc_name), addresses, std::move(cancel_hook));
}

}  // namespace orvane::app::win32
