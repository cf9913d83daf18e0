#include "app/win32/countdown_window.hpp"

#include <windowsx.h>

#include <mutex>
#include <string>
#include <utility>

#include "app/detached_thread.hpp"
#include "app/win32/gdi_draw.hpp"
#include "app/win32/window_support.hpp"

namespace orvane::app::win32 {

namespace {

constexpr UINT_PTR timer_tick = 1;
constexpr int window_width = 560;
constexpr int window_height = 360;

std::once_flag class_registered;

void post_close(CountdownWindow::Handle handle) { PostMessageW(static_cast<HWND>(handle), WM_CLOSE, 0, 0); }

void paint(HWND hwnd, const CountdownWindow& window) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  SetBkMode(hdc, TRANSPARENT);
  const float s = window_scale(hwnd);
  const PixelRect client = client_rect(hwnd);
  fill_rect(hdc, client, colour::background);
  fill_rect(hdc, {client.left, client.top, client.right, client.top + dip(8, s)}, colour::accent);

  const auto snap = window.snapshot();
  const auto feed = snap.text.find('\n');
  std::string first = snap.text.substr(0, feed);
  if (!first.empty() && first.back() == '\r') first.pop_back();
  const std::string second = feed == std::string::npos ? std::string() : snap.text.substr(feed + 1);
  auto band = [&](double top, double bottom) {
    return PixelRect{client.left + dip(16, s), client.top + dip(top, s), client.right - dip(16, s),
                     client.top + dip(bottom, s)};
  };
  draw_centered_text(hdc, s, first, band(26, 60), 20, 700, colour::body, malgun_gothic);
  draw_centered_text(hdc, s, std::to_string(snap.display), band(66, 186), 96, 600, colour::strong, segoe_semibold);
  draw_centered_text(hdc, s, second, band(190, 220), 18, 400, colour::body, malgun_gothic);
  draw_rounded_button(hdc, s, countdown_button_rect(client, s), true, countdown_button_label(snap.action));
  EndPaint(hwnd, &ps);
}

void tick(HWND hwnd, CountdownWindow& window) {
  if (window.tick() == CountdownWindow::Tick::destroy) {
    DestroyWindow(hwnd);
  } else {
    InvalidateRect(hwnd, nullptr, TRUE);
  }
}

LRESULT CALLBACK countdown_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  CountdownWindow* window = state_for_message<CountdownWindow>(hwnd, message, lparam, [hwnd](CountdownWindow& w) {
    if (w.attach(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  });
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);

  switch (message) {
    case WM_PAINT:
      paint(hwnd, *window);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, timer_tick);
      window->detach();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      release_state<CountdownWindow>(hwnd);
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_KEYDOWN:
      if (wparam != VK_ESCAPE) break;
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_TIMER:
      if (wparam != timer_tick) break;
      tick(hwnd, *window);
      return 0;
    case WM_LBUTTONUP:
      if (contains(countdown_button_rect(client_rect(hwnd), window_scale(hwnd)), GET_X_LPARAM(lparam),
                   GET_Y_LPARAM(lparam))) {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void countdown_thread(const std::shared_ptr<CountdownWindow>& window) {
  register_window_class_once(class_registered, countdown_window_class, countdown_window_proc);
  if (!window->thread_may_create()) return;
  const PixelRect work = work_area_near_cursor();
  HWND hwnd = create_state_window(window, [&](void* ref) {
    return CreateWindowExW(WS_EX_TOPMOST, countdown_window_class, L"Orvane PC", WS_CAPTION | WS_SYSMENU, work.left,
                           work.top, window_width, window_height, nullptr, nullptr, GetModuleHandleW(nullptr), ref);
  });
  if (hwnd == nullptr) return;
  const float s = window_scale(hwnd);
  const int cx = dip(window_width, s);
  const int cy = dip(window_height, s);
  const PixelPoint at = centred_origin(work, cx, cy);
  // Never activated: the user's typing stays in the window it was going to.
  SetWindowPos(hwnd, HWND_TOPMOST, at.x, at.y, cx, cy, SWP_NOACTIVATE);
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  tick(hwnd, *window);
  SetTimer(hwnd, timer_tick, 1000, nullptr);
  run_message_loop();
}

}  // namespace

std::shared_ptr<CountdownWindow> show_countdown(CountdownRequest request, std::function<void(bool)> on_done) {
  auto window = std::make_shared<CountdownWindow>(std::move(request), post_close);
  start_needed_thread([window, on_done = std::move(on_done)] {
    countdown_thread(window);
    if (on_done) on_done(window->finished());
  });
  return window;
}

std::function<void()> start_countdown(CountdownRequest request, std::function<void(bool)> on_done) {
  auto window = show_countdown(std::move(request), std::move(on_done));
  return [window] { close_countdown_window(*window); };
}

void close_countdown_window(CountdownWindow& window) { window.close(); }

}  // namespace orvane::app::win32
