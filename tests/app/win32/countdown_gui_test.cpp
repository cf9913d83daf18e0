// The countdown window on screen: shown without taking the focus, cancelled by its button and by
// Escape, and run out.

#include "app/win32/countdown_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/win32/gdi_draw.hpp"
#include "app/win32/window_support.hpp"
#include "gui_support.hpp"

namespace orvane::app::win32 {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using Clock = std::chrono::steady_clock;

// What on_done reported, once.
struct Done {
  std::atomic<int> calls{0};
  std::atomic<bool> finished{false};
  std::function<void(bool)> fn() {
    return [this](bool f) {
      finished = f;
      ++calls;
    };
  }
};

HWND countdown_hwnd() {
  HWND hwnd = nullptr;
  EXPECT_TRUE(eventually([&] {
    hwnd = FindWindowW(countdown_window_class, nullptr);
    return hwnd != nullptr && IsWindowVisible(hwnd);
  }));
  return hwnd;
}

// A window of the test that has the focus, as the user's editor would.
class FocusWindow {
 public:
  FocusWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvaneTestFocus";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, L"OrvaneTestFocus", L"editor", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
  }
  ~FocusWindow() { DestroyWindow(hwnd); }
  HWND hwnd;
};

TEST(CountdownGui, ShownWithoutTakingTheFocusAndCancelledByItsButton) {
  FocusWindow editor;
  ASSERT_TRUE(test::eventually_pumping([&] { return GetForegroundWindow() == editor.hwnd; }));
  Done done;
  auto window = show_countdown(countdown_request(core::PowerAction::Restart, "거실 폰"), done.fn());
  HWND hwnd = countdown_hwnd();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(test::title_of(hwnd), L"Orvane PC");
  EXPECT_NE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  RECT r{};
  GetWindowRect(hwnd, &r);
  const float s = window_scale(hwnd);
  EXPECT_EQ(r.right - r.left, dip(560, s));
  EXPECT_EQ(r.bottom - r.top, dip(360, s));
  const PixelRect client = client_rect(hwnd);
  const PixelRect button = countdown_button_rect(client, s);
  EXPECT_TRUE(test::shows(hwnd, button.left + 20, button.top + 10, colour::accent));
  EXPECT_TRUE(test::shows(hwnd, client.right / 2, dip(4, s), colour::accent));
  EXPECT_TRUE(test::shows(hwnd, dip(6, s), dip(20, s), colour::background));
  // Pumped a while the window is up: the editor keeps the focus.
  EXPECT_TRUE(test::eventually_pumping([&] { return window->snapshot().display <= 9; }));
  EXPECT_EQ(GetForegroundWindow(), editor.hwnd);

  SendMessageW(hwnd, WM_LBUTTONUP, 0, test::client_point(button.right, button.top));  // half-open: outside
  EXPECT_TRUE(IsWindow(hwnd));
  PostMessageW(hwnd, WM_LBUTTONUP, 0, test::client_point(button.left, button.top));
  ASSERT_TRUE(eventually([&] { return done.calls == 1; }));
  EXPECT_FALSE(done.finished);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(CountdownGui, EscapeAndTheCancelCallableCancel) {
  Done by_escape;
  show_countdown(countdown_request(core::PowerAction::Shutdown, ""), by_escape.fn());
  HWND hwnd = countdown_hwnd();
  PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(eventually([&] { return by_escape.calls == 1; }));
  EXPECT_FALSE(by_escape.finished);

  Done by_cancel;
  auto cancel = start_countdown(countdown_request(core::PowerAction::Shutdown, ""), by_cancel.fn());
  countdown_hwnd();
  cancel();
  ASSERT_TRUE(eventually([&] { return by_cancel.calls == 1; }));
  EXPECT_FALSE(by_cancel.finished);
  cancel();  // after the end: nothing
  EXPECT_EQ(by_cancel.calls, 1);
}

TEST(CountdownGui, RunsOutAfterTenSeconds) {
  Done done;
  const auto shown_at = Clock::now();
  show_countdown(countdown_request(core::PowerAction::Restart, ""), done.fn());
  HWND hwnd = countdown_hwnd();
  ASSERT_TRUE(eventually([&] { return done.calls == 1; }, 60s));
  EXPECT_TRUE(done.finished);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_GE(Clock::now() - shown_at, 9500ms);
}

}  // namespace
}  // namespace orvane::app::win32
