#pragma once
// Helpers of the window tests: waiting while this thread's own windows keep being served, and
// reading back what a window drew.

#include <windows.h>

#include <chrono>
#include <string>

#include "support/eventually.hpp"

namespace orvane::test {

// Like eventually(), but pumps the calling thread's messages meanwhile.
template <class Pred>
bool eventually_pumping(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return eventually([&] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return pred();
  }, timeout);
}

// The colour at a client point as it is on screen.
inline COLORREF pixel_at(HWND hwnd, int x, int y) {
  HDC dc = GetDC(hwnd);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(hwnd, dc);
  return c;
}

// Waits until the window has painted `colour` at (x, y).
inline bool shows(HWND hwnd, int x, int y, COLORREF colour) {
  return eventually([&] { return pixel_at(hwnd, x, y) == colour; });
}

inline std::wstring class_of(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

inline std::wstring title_of(HWND hwnd) {
  wchar_t text[256] = {};
  GetWindowTextW(hwnd, text, 256);
  return text;
}

inline LPARAM client_point(int x, int y) { return MAKELPARAM(x, y); }

}  // namespace orvane::test
