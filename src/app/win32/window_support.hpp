#pragma once
// What the desktop's own windows share: each has its class registered once, a thread with its own
// message loop, its state behind one mutex, and a reference to that state in GWLP_USERDATA from
// WM_NCCREATE to WM_NCDESTROY. Other threads reach a window only by posting to it.

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/window_geometry.hpp"

namespace orvane::app::win32 {

std::wstring widen(std::string_view utf8);

// The first window of a class registers it; the result is not checked (a failure shows up as a
// failed CreateWindowExW).
void register_window_class_once(std::once_flag& once, const wchar_t* class_name, WNDPROC proc);

// s = max(dpi, 96) / 96 of the window; 96 where the system has no GetDpiForWindow.
float window_scale(HWND hwnd);

// The work area of the monitor nearest to the cursor.
PixelRect work_area_near_cursor();
PixelRect client_rect(HWND hwnd);
inline RECT to_rect(const PixelRect& r) { return {r.left, r.top, r.right, r.bottom}; }

namespace detail {
// Set by keep_state on the thread that is creating its window.
inline thread_local bool creation_took_reference = false;
}  // namespace detail

// WM_NCCREATE: keeps the creation parameter (a `new std::shared_ptr<T>`) in the user data; from
// then on WM_NCDESTROY lets go of it.
template <class T>
void keep_state(HWND hwnd, LPARAM lparam) {
  const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  detail::creation_took_reference = true;
}

// The window's state, or null before WM_NCCREATE and after WM_NCDESTROY.
template <class T>
T* state_of(HWND hwnd) {
  auto* ref = reinterpret_cast<std::shared_ptr<T>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return ref != nullptr ? ref->get() : nullptr;
}

// WM_NCDESTROY: the window lets go of its reference.
template <class T>
void release_state(HWND hwnd) {
  auto* ref = reinterpret_cast<std::shared_ptr<T>*>(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0));
  delete ref;
}

// The start of a window procedure: at WM_NCCREATE keeps the reference, runs `attached` on the
// state and gives null (the message then goes to DefWindowProcW, as one before the state does);
// otherwise the state of the window.
template <class T, class Attached>
T* state_for_message(HWND hwnd, UINT message, LPARAM lparam, Attached attached) {
  if (message == WM_NCCREATE) {
    keep_state<T>(hwnd, lparam);
    if (auto* state = state_of<T>(hwnd)) attached(*state);
    return nullptr;
  }
  return state_of<T>(hwnd);
}

// Creates a window with a new reference to `state` as its creation parameter (`create` passes it
// to CreateWindowExW). When creation fails, the reference is let go of here unless WM_NCCREATE
// kept it: WM_NCDESTROY has then.
template <class T, class Create>
HWND create_state_window(const std::shared_ptr<T>& state, Create create) {
  auto* ref = new std::shared_ptr<T>(state);
  detail::creation_took_reference = false;
  HWND hwnd = create(static_cast<void*>(ref));
  if (hwnd == nullptr && !detail::creation_took_reference) delete ref;
  return hwnd;
}

// Pumps the thread's messages until WM_QUIT.
void run_message_loop();

}  // namespace orvane::app::win32
