#pragma once
// A top-level test window for the input and capture tests: a borderless topmost popup, left half
// red and right half blue, with the arrow cursor, that records the keyboard and mouse messages it
// receives. Create it, use it and destroy it on one thread.

#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace orvane::app::test {

struct WindowMessage {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

inline constexpr COLORREF left_colour = RGB(255, 0, 0);
inline constexpr COLORREF right_colour = RGB(0, 0, 255);

class TestWindow {
 public:
  TestWindow(int x, int y, int width, int height) {
    static const ATOM registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &TestWindow::procedure;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = L"OrvaneTestWindow";
      return ::RegisterClassW(&wc);
    }();
    (void)registered;
    window_ = ::CreateWindowExW(WS_EX_TOPMOST, L"OrvaneTestWindow", L"test", WS_POPUP | WS_VISIBLE, x, y, width,
                                height, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  }
  ~TestWindow() {
    if (window_) ::DestroyWindow(window_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND handle() const { return window_; }

  // Raises and focuses the window and waits until it has been painted and holds the focus.
  bool bring_forward() {
    if (!window_) return false;
    ::ShowWindow(window_, SW_SHOW);
    ::SetForegroundWindow(window_);
    ::SetActiveWindow(window_);
    ::SetFocus(window_);
    ::InvalidateRect(window_, nullptr, TRUE);
    ::UpdateWindow(window_);
    return pump_until([this] { return painted && ::GetFocus() == window_; });
  }

  // Pumps this thread's messages until `done` holds or the (loose) bound passes.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }

  // The recorded messages of one kind.
  std::vector<WindowMessage> of(UINT message) const {
    std::vector<WindowMessage> found;
    for (const auto& m : messages) {
      if (m.message == message) found.push_back(m);
    }
    return found;
  }

  std::vector<WindowMessage> messages;
  bool painted = false;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TestWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(window, &ps);
        RECT client;
        ::GetClientRect(window, &client);
        RECT left = client;
        left.right = client.right / 2;
        RECT right = client;
        right.left = client.right / 2;
        HBRUSH red = ::CreateSolidBrush(left_colour);
        HBRUSH blue = ::CreateSolidBrush(right_colour);
        ::FillRect(dc, &left, red);
        ::FillRect(dc, &right, blue);
        ::DeleteObject(red);
        ::DeleteObject(blue);
        ::EndPaint(window, &ps);
        if (self) self->painted = true;
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_SYSKEYDOWN:
      case WM_SYSKEYUP:
      case WM_CHAR:
      case WM_SYSCHAR:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_RBUTTONDOWN:
      case WM_RBUTTONUP:
      case WM_MBUTTONDOWN:
      case WM_MBUTTONUP:
      case WM_MOUSEWHEEL:
        if (self) self->messages.push_back({message, wparam, lparam});
        if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP || message == WM_SYSCHAR) return 0;
        break;
      case WM_NCDESTROY:
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  HWND window_ = nullptr;
};

}  // namespace orvane::app::test
